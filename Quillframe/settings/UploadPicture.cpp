// The player's own picture: handed from the GUI thread to the game thread, then posted
// to the picture service as a multipart form with two parts, the picture and the id.
// The service's answer is not read: once the request went out, the upload counts as done.

#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "Log.h"
#include "Quillframe.h"
#include "pictures/WebAccess.h"
#include "settings/BuiltInSettings.h"

namespace {

constexpr const char* kAgent = "Quillframe/1.0";
constexpr const char* kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
constexpr const char* kUploadHeaders =
    "Content-Type: multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW\r\n";

// "Platform|id|split" -> "id"; with one bar the id runs to the end; with none it is all.
std::string LocalPlayerId(GameWrapper& game) {
    const std::string text = game.GetUniqueID().GetIdString();
    const std::size_t first = text.find('|');
    if (first == std::string::npos)
        return text;
    const std::size_t second = text.find('|', first + 1);
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// What a browser puts in the form: the file's name without its folders, which would
// tell the service the user's account name and folder layout.
std::string BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    std::string chunk(64 * 1024, '\0');
    contents.clear();
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0)
        contents.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    return !file.bad();  // a read error is no picture, not a shorter one
}

// Every picture is labelled image/jpeg, whatever it is; the service sniffs the bytes.
std::string BuildUploadBody(const std::string& picture, const std::string& fileName, const std::string& id) {
    const std::string boundary = kBoundary;
    std::string body;
    body.reserve(picture.size() + fileName.size() + id.size() + 320);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"pfp\"; filename=\"" + fileName + "\"\r\n";
    body += "Content-Type: image/jpeg\r\n\r\n";
    body += picture;
    body += "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"id\"\r\n\r\n";
    body += id;
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

// Game thread. Handles close in reverse order of opening as each scope ends.
void UploadProfilePicture(GameWrapper& game, const std::string& imageFilePath) {
    const std::string id = LocalPlayerId(game);
    Log("Current player ID: {}", id);
    Log("imageFilePath: {}", imageFilePath);

    const std::unique_ptr<web::Session> session = web::OpenSession(kAgent, web::AccessType::Preconfig);
    if (!session) {
        Log("InternetOpen failed");
        return;
    }
    const ServiceEndpoint service = ServiceHostEndpoint();
    const std::unique_ptr<web::Connection> connection = session->Connect(service.host, service.port);
    if (!connection) {
        Log("InternetConnect failed");
        return;
    }
    const std::unique_ptr<web::Request> request =
        connection->OpenRequest("POST", "/upload", web::kFlagReload | web::kFlagSecure);
    if (!request) {
        Log("HttpOpenRequest failed");
        return;
    }
    std::string picture;
    if (!ReadWholeFile(imageFilePath, picture)) {
        Log("Failed to open image file");
        return;
    }
    const std::string body = BuildUploadBody(picture, BaseName(imageFilePath), id);
    // The request takes a 32-bit length; a body beyond it cannot be sent whole.
    const bool sent = body.size() <= std::numeric_limits<std::uint32_t>::max() &&
                      request->Send(kUploadHeaders, body.data(), static_cast<std::uint32_t>(body.size()));
    if (sent)
        Log("Profile picture uploaded successfully");
    else
        Log("HttpSendRequest failed");
}

}  // namespace

// Host GUI thread. The callback keeps its own copies and never touches the plugin, so
// it is harmless when the host runs it after unload.
void Quillframe::UpdatePlayerProfilePicture(std::shared_ptr<GameWrapper> game, std::string imageFilePath) {
    if (!game) {
        Log("GameWrapper is null");
        return;
    }
    game->Execute([game, imageFilePath](GameWrapper*) {
        try {
            UploadProfilePicture(*game, imageFilePath);
        } catch (const std::exception& error) {
            // Only allocation or the file stream can throw here; the game thread goes on.
            Log("Profile picture upload failed: {}", error.what());
        } catch (...) {
            Log("Profile picture upload failed");
        }
    });
}
