// The service over real HTTPS on loopback, as the plugin and operators use it.

#include "Images.h"
#include "SqliteStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace quillframe::service {
namespace {

using namespace std::chrono_literals;
using test::EncodeSegment;
using test::MakePng;
using test::PluginUploadBody;
using test::PluginUploadContentType;

// The admin token ReviewTest configures and Admin sends by default.
constexpr const char* adminToken = "correct-horse-battery-staple";

std::string PictureAddress(const std::string& platform, const std::string& id, const char* visibility = "show")
{
    // Platform and id are each percent-encoded as one segment, so reserved characters in them
    // reach the service as data.
    return "/platform/" + EncodeSegment(platform) + "/id/" + EncodeSegment(id) + "/info/" + visibility;
}

ServiceConfig OpenConfig()
{
    ServiceConfig config;
    // Uploads publish at once, and a count of 0 turns both upload limits off, so tests can upload
    // repeatedly. Tests of the limits set them again.
    config.uploadMode = UploadMode::Open;
    config.uploadsPerAddress.count = 0;
    config.uploadsPerId.count = 0;
    return config;
}

class ServiceTest : public testing::Test {
protected:
    void Start(ServiceConfig config)
    {
        std::string error;
        // Each test gets a fresh SQLite file in its own temporary directory.
        auto store = SqliteStore::Open((directory.Path() / "pictures.sqlite3").string(), error);
        ASSERT_TRUE(store) << error;
        // The lambda gives the service this fixture's now as its clock, so limit tests advance
        // time by changing now.
        service = std::make_unique<test::RunningService>(std::move(config), std::move(store), [this] { return now; });
    }

    httplib::Result Upload(const std::string& id, const std::string& picture, const std::string& fileName = "me.png")
    {
        return service->Client()->Post("/upload", PluginUploadBody(fileName, picture, id), PluginUploadContentType().c_str());
    }

    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {})
    {
        return service->Client()->Get(path.c_str(), headers);
    }

    httplib::Result Admin(const char* method, const std::string& path, const std::string& token = adminToken)
    {
        const httplib::Headers headers{{"Authorization", "Bearer " + token}};
        auto client = service->Client();
        // Any method other than GET and DELETE is sent as a POST with no body.
        if (std::string(method) == "GET") return client->Get(path.c_str(), headers);
        if (std::string(method) == "DELETE") return client->Delete(path.c_str(), headers);
        return client->Post(path.c_str(), headers);
    }

    test::TempDir directory;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1000h;
    std::unique_ptr<test::RunningService> service;
};

TEST_F(ServiceTest, OffsetsServeThePluginsFallbackLayout)
{
    Start(OpenConfig());
    const auto reply = Get("/offsets");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    const auto document = nlohmann::json::parse(reply->body);
    // The fourteen layout values the plugin falls back to. The size check makes sure no extra key
    // is served.
    const std::vector<std::pair<std::string, double>> expected{{"scoreboardLeft", 537}, {"blueBottom", 67},
        {"orangeTop", 42}, {"bannerDistance", 57}, {"imageWidth", 150}, {"imageHeight", 100}, {"centerX", 960},
        {"centerY", 540}, {"scoreboardHeight", 548}, {"scoreboardWidth", 1033}, {"imbalanceShift", 32},
        {"mutatorSize", 478}, {"skipTickShift", 67}, {"yOffcenterOffset", 32}};
    EXPECT_EQ(document.size(), expected.size());
    // A default of -1 makes a missing key fail the comparison instead of throwing.
    for (const auto& [key, value] : expected) EXPECT_EQ(document.value(key, -1.0), value) << key;
}

// One row: a request path and the status and Content-Type expected.
struct AddressCase {
    std::string path;
    int status;
    std::string contentType;
};

TEST_F(ServiceTest, AddressesAnswerWithTheRightStatusAndHeaders)
{
    Start(OpenConfig());
    // Any platform name is served, hide also answers with a picture, and an id with reserved
    // characters works once encoded. A bad visibility word or a missing segment is 404. An empty
    // segment, a broken escape, a control character, a 129-byte id or a 33-byte platform is 400.
    const std::vector<AddressCase> cases{
        {"/offsets", 200, "application/json"},
        {PictureAddress("Steam", "76561198000000000"), 200, "image/png"},
        {PictureAddress("Epic", "0123456789abcdef0123456789abcdef"), 200, "image/png"},
        {PictureAddress("PS4", "some name"), 200, "image/png"},
        {PictureAddress("Unknown", "42", "hide"), 200, "image/png"},
        {PictureAddress("Steam", "a/b?c#d"), 200, "image/png"},
        {"/platform/Steam/id/42/info/maybe", 404, "application/json"},
        {"/platform/Steam/id/42/info", 404, "application/json"},
        {"/platform/Steam/id//info/show", 400, "application/json"},
        {"/platform/Steam/id/4%2/info/show", 400, "application/json"},
        {"/platform/Steam/id/a%0Ab/info/show", 400, "application/json"},
        {"/platform/Steam/id/" + std::string(129, '9') + "/info/show", 400, "application/json"},
        {"/platform/" + std::string(33, 'P') + "/id/42/info/show", 400, "application/json"},
        {"/nothing/here", 404, "application/json"},
    };
    for (const auto& [path, status, contentType] : cases) {
        const auto reply = Get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, status) << path;
        EXPECT_EQ(reply->get_header_value("Content-Type"), contentType) << path;
        // Every reply, error or not, carries nosniff.
        EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        if (status == 200) {
            // Pictures and offsets may be cached for a minute and carry a tag. Errors are never
            // cached and always have a JSON body with an error key.
            EXPECT_EQ(reply->get_header_value("Cache-Control"), "public, max-age=60") << path;
            EXPECT_FALSE(reply->get_header_value("ETag").empty()) << path;
        } else {
            EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store") << path;
            EXPECT_TRUE(nlohmann::json::parse(reply->body).contains("error")) << path;
        }
    }
}

TEST_F(ServiceTest, EveryPlayerGetsAStableGeneratedPictureUntilTheyUpload)
{
    Start(OpenConfig());
    const auto first = Get(PictureAddress("Steam", "76561198000000000"));
    const auto again = Get(PictureAddress("Steam", "76561198000000000"));
    const auto otherPlatform = Get(PictureAddress("Epic", "76561198000000000"));
    ASSERT_TRUE(first && again && otherPlatform);
    EXPECT_EQ(first->body, again->body);
    EXPECT_NE(first->body, otherPlatform->body);
    const auto decoded = test::DecodePicture(first->body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, kPictureSide);
    EXPECT_EQ(decoded->height, kPictureSide);

    const auto hiddenA = Get(PictureAddress("Steam", "1", "hide"));
    const auto hiddenB = Get(PictureAddress("XboxOne", "2", "hide"));
    ASSERT_TRUE(hiddenA && hiddenB);
    // Every hidden player gets the same placeholder whatever the platform or id, and it differs
    // from a generated picture.
    EXPECT_EQ(hiddenA->body, hiddenB->body);
    EXPECT_NE(hiddenA->body, first->body);
}

TEST_F(ServiceTest, AnUploadAppliesToTheAccountIdOnEveryPlatform)
{
    Start(OpenConfig());
    const auto uploaded = Upload("76561198000000000", test::MakeJpeg(320, 240), "C:\\Users\\me\\Pictures\\me.jpg");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 201) << uploaded->body;
    const auto reply = nlohmann::json::parse(uploaded->body);
    EXPECT_EQ(reply.at("status"), "published");
    EXPECT_EQ(reply.at("id"), "76561198000000000");

    const auto steam = Get(PictureAddress("Steam", "76561198000000000"));
    const auto epic = Get(PictureAddress("Epic", "76561198000000000"));
    ASSERT_TRUE(steam && epic);
    // An upload is keyed by account id alone, so every platform shows it.
    EXPECT_EQ(steam->body, epic->body);
    // The tag in the upload reply is the one later served for the picture.
    EXPECT_EQ(steam->get_header_value("ETag"), reply.at("etag").get<std::string>());
    // The served picture is no longer the generated identicon.
    EXPECT_NE(steam->body, IdenticonPng("Steam", "76561198000000000", kPictureSide));
    const auto decoded = test::DecodePicture(steam->body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, kPictureSide);
    EXPECT_EQ(decoded->height, kPictureSide);
    // Hidden players stay hidden whatever they uploaded.
    const auto hidden = Get(PictureAddress("Steam", "76561198000000000", "hide"));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->body, PlaceholderPng(kPictureSide));
}

TEST_F(ServiceTest, IdsWithReservedCharactersRoundTrip)
{
    Start(OpenConfig());
    // Slash, space, percent, question mark, hash and a two-byte UTF-8 character must pass through
    // the form field and the encoded path unchanged.
    const std::string id = "a/b %?#\xC3\xA9";
    const auto uploaded = Upload(id, MakePng(50, 50));
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const auto shown = Get(PictureAddress("Steam", id));
    ASSERT_TRUE(shown);
    // Equal tags show that the decoded path id is exactly the uploaded id.
    EXPECT_EQ(shown->get_header_value("ETag"), nlohmann::json::parse(uploaded->body).at("etag").get<std::string>());
}

// What a raw HTTP reply says, for checks on exact headers (cpp-httplib's client would try
// to read a 304's announced length as a body).
struct RawReply {
    int status = -1;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

RawReply ParseRawReply(const std::string& raw)
{
    RawReply reply;
    const auto headEnd = raw.find("\r\n\r\n");
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // "HTTP/1.1" and a space take 9 characters, so the code is at index 9. A status line of 12 or
    // fewer characters leaves the status at -1.
    if (line.size() > 12) reply.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // getline splits on newline only, so the carriage return of each CRLF is removed here. A
        // repeated header name keeps its last value.
        if (!value.empty() && value.back() == '\r') value.pop_back();
        reply.headers[name] = value;
    }
    // Without a blank line the reply has no body.
    if (headEnd != std::string::npos) reply.body = raw.substr(headEnd + 4);
    return reply;
}

RawReply RawGet(const test::RunningService& service, const std::string& path, const std::string& ifNoneMatch)
{
    // Connection: close asks the server to end the connection after one reply.
    return ParseRawReply(service.RawExchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: "
        + ifNoneMatch + "\r\nConnection: close\r\n\r\n"));
}

TEST_F(ServiceTest, RevalidationAnswers304WithTheSameValidator)
{
    Start(OpenConfig());
    ASSERT_EQ(Upload("uploader", MakePng(60, 60))->status, 201);
    // The offsets, an uploaded picture, a generated one and the hidden placeholder must all
    // revalidate the same way.
    for (const std::string& path : {std::string("/offsets"), PictureAddress("Steam", "uploader"),
             PictureAddress("Steam", "no-upload"), PictureAddress("Steam", "x", "hide")}) {
        const auto full = Get(path);
        ASSERT_TRUE(full) << path;
        const std::string etag = full->get_header_value("ETag");
        // Tags are served as quoted strong tags.
        ASSERT_EQ(etag.front(), '"') << path;

        const RawReply revalidated = RawGet(*service, path, etag);
        EXPECT_EQ(revalidated.status, 304) << path;
        EXPECT_TRUE(revalidated.body.empty()) << path;
        EXPECT_EQ(revalidated.headers.at("etag"), etag) << path;
        EXPECT_EQ(revalidated.headers.at("cache-control"), "public, max-age=60") << path;
        // A 304 may only announce the length the full reply would have had.
        EXPECT_EQ(revalidated.headers.at("content-length"), std::to_string(full->body.size())) << path;

        // A list in which the tag appears only with W/ still matches, since weak comparison is
        // used.
        EXPECT_EQ(RawGet(*service, path, "\"other\", W/" + etag).status, 304) << path;
        const RawReply stale = RawGet(*service, path, "\"other\"");
        EXPECT_EQ(stale.status, 200) << path;
        // A tag that does not match gets the full body again.
        EXPECT_EQ(stale.body, full->body) << path;
    }
    // A new picture means a new validator: the old one no longer matches.
    const std::string before = Get(PictureAddress("Steam", "uploader"))->get_header_value("ETag");
    // Replacing the picture changes its tag, so a client holding the old tag gets the new bytes
    // with 200.
    ASSERT_EQ(Upload("uploader", test::MakeJpeg(80, 80))->status, 201);
    const RawReply changed = RawGet(*service, PictureAddress("Steam", "uploader"), before);
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.headers.at("etag"), before);
}

TEST_F(ServiceTest, HeadAnswersWithHeadersOnly)
{
    Start(OpenConfig());
    // HEAD gets the headers a GET would get, with no body.
    const auto reply = service->Client()->Head(PictureAddress("Steam", "42").c_str());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "image/png");
    EXPECT_TRUE(reply->body.empty());
}

// A raw request carrying this form, so that framing and lengths can be wrong on purpose.
std::string RawUpload(const std::string& body, const std::string& contentType, const std::string& contentLength = "")
{
    // An empty contentLength sends the real body size. Any other string is sent as the header
    // value as it stands, so the announced length can differ from what is sent.
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType + "\r\nContent-Length: "
        + (contentLength.empty() ? std::to_string(body.size()) : contentLength) + "\r\nConnection: close\r\n\r\n" + body;
}

int StatusOf(const std::string& rawReply)
{
    // Only a status line at the very start counts, and -1 means there was no such line.
    static const std::regex statusLine(R"(^HTTP/1\.1 (\d{3}) )");
    std::smatch match;
    return std::regex_search(rawReply, match, statusLine) ? std::stoi(match[1]) : -1;
}

std::string Part(const std::string& headers, const std::string& content)
{
    // One part delimited by the plugin's boundary. The caller joins its header lines with CRLF,
    // and the part ends with CRLF before the next delimiter.
    return "--" + std::string(test::pluginBoundary) + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

std::string End()
{
    // The closing delimiter; a body without it is malformed.
    return "--" + std::string(test::pluginBoundary) + "--\r\n";
}

// One row: a name, a complete raw request, the status expected and text the reply must contain.
struct BadUpload {
    std::string name;
    std::string request;
    int status;
    std::string messageHas;
};

TEST_F(ServiceTest, BadUploadsAreRefusedAndTheServiceStaysUp)
{
    Start(OpenConfig());
    const std::string png = MakePng(40, 40);
    const std::string type = PluginUploadContentType();
    // Raw part headers; Part adds the blank line after them.
    const std::string file = "Content-Disposition: form-data; name=\"pfp\"; filename=\"me.png\"\r\nContent-Type: image/jpeg";
    const std::string idField = "Content-Disposition: form-data; name=\"id\"";
    // Exactly 2097152 bytes, so the body that wraps it is over the limit.
    const std::string bigPicture(2 * 1024 * 1024, 'x');
    // Content is judged by signature (415), decoding (400) and declared size (413, before
    // decoding). The body limit also applies to the announced length, so a 1 GiB Content-Length is
    // refused without a byte being sent. Boundary and delimiter faults are 400, as are missing or
    // repeated fields, more than four parts, and ids that are empty, over 128 bytes or contain
    // control characters.
    const std::vector<BadUpload> cases{
        {"text file", RawUpload(PluginUploadBody("me.png", "just some text", "42"), type), 415, "neither a PNG nor a JPEG"},
        {"gif", RawUpload(PluginUploadBody("me.gif", "GIF89a\x01\x00\x01\x00", "42"), type), 415, "neither a PNG nor a JPEG"},
        {"corrupt png", RawUpload(PluginUploadBody("me.png", png.substr(0, 60), "42"), type), 400, "cannot"},
        {"huge declared size", RawUpload(PluginUploadBody("me.png", test::MakePngHeaderOnly(60000, 60000), "42"), type), 413, "60000x60000"},
        {"body over 2 MiB", RawUpload(PluginUploadBody("me.png", bigPicture, "42"), type), 413, "larger than 2097152"},
        {"declares 1 GiB, sends nothing", RawUpload("", type, "1073741824"), 413, "larger than"},
        {"not multipart", RawUpload("{\"id\": 42}", "application/json"), 415, "multipart/form-data"},
        {"boundary of 71 characters", RawUpload(PluginUploadBody("me.png", png, "42"), "multipart/form-data; boundary=" + std::string(71, 'b')), 400, "boundary"},
        {"no boundary", RawUpload(PluginUploadBody("me.png", png, "42"), "multipart/form-data"), 400, "boundary"},
        {"no closing delimiter", RawUpload(Part(file, png) + Part(idField, "42"), type), 400, "malformed"},
        {"garbage instead of parts", RawUpload("this is not a multipart body at all", type), 400, "malformed"},
        {"missing pfp", RawUpload(Part(idField, "42") + End(), type), 400, R"(no \"pfp\")"},
        {"missing id", RawUpload(Part(file, png) + End(), type), 400, R"(no \"id\")"},
        {"two pictures", RawUpload(Part(file, png) + Part(file, png) + Part(idField, "42") + End(), type), 400, R"(more than one \"pfp\")"},
        {"two ids", RawUpload(Part(file, png) + Part(idField, "1") + Part(idField, "2") + End(), type), 400, R"(more than one \"id\")"},
        {"too many parts", RawUpload(Part(file, png) + Part(idField, "42") + Part("Content-Disposition: form-data; name=\"a\"", "1")
            + Part("Content-Disposition: form-data; name=\"b\"", "2") + Part("Content-Disposition: form-data; name=\"c\"", "3") + End(), type), 400, "more than 4 parts"},
        {"part header line over 8 KiB", RawUpload(Part("Content-Disposition: form-data; name=\"" + std::string(9000, 'n') + "\"", "1") + Part(file, png) + Part(idField, "42") + End(), type), 400, "malformed"},
        {"empty id", RawUpload(PluginUploadBody("me.png", png, ""), type), 400, "1 to 128 bytes"},
        {"id of 129 bytes", RawUpload(PluginUploadBody("me.png", png, std::string(129, '7')), type), 400, "longer than 128"},
        {"id with a newline", RawUpload(PluginUploadBody("me.png", png, "4\n2"), type), 400, "control characters"},
        {"id with NUL", RawUpload(PluginUploadBody("me.png", png, std::string("4\0" "2", 3)), type), 400, "control characters"},
    };
    for (const auto& [name, request, status, messageHas] : cases) {
        const std::string reply = service->RawExchange(request);
        // Only the start of the raw reply is shown on failure, so large bodies are not dumped.
        EXPECT_EQ(StatusOf(reply), status) << name << "\n" << reply.substr(0, 400);
        EXPECT_NE(reply.find(messageHas), std::string::npos) << name << "\n" << reply.substr(0, 400);
        // After each bad request the service must still answer normally.
        const auto alive = Get("/offsets");
        ASSERT_TRUE(alive) << "after " << name;
        EXPECT_EQ(alive->status, 200) << "after " << name;
    }
    // None of them stored anything.
    EXPECT_EQ(Get(PictureAddress("Steam", "42"))->body, IdenticonPng("Steam", "42", kPictureSide));
}

TEST_F(ServiceTest, UploadsCanBeClosed)
{
    ServiceConfig config = OpenConfig();
    // Closed mode refuses uploads with 403.
    config.uploadMode = UploadMode::Closed;
    Start(config);
    const auto reply = Upload("42", MakePng(20, 20));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
}

class ReviewTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // Review mode with an admin token set; the limits stay off as in OpenConfig.
        ServiceConfig config = OpenConfig();
        config.uploadMode = UploadMode::Review;
        config.adminToken = adminToken;
        Start(config);
    }
};

TEST_F(ReviewTest, UploadsShowOnlyAfterApproval)
{
    const std::string id = "76561198000000000";
    const std::string generated = Get(PictureAddress("Steam", id))->body;
    const auto uploaded = Upload(id, MakePng(100, 100), "C:\\Users\\me\\Desktop\\me.png");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 202);
    EXPECT_EQ(nlohmann::json::parse(uploaded->body).at("status"), "pending");
    // A pending upload leaves the generated picture in place.
    EXPECT_EQ(Get(PictureAddress("Steam", id))->body, generated);

    const auto list = Admin("GET", "/admin/uploads");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200);
    const auto pending = nlohmann::json::parse(list->body).at("pending");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].at("id"), id);
    // Only the base name of the client's path is listed, and client is the address the upload came
    // from.
    EXPECT_EQ(pending[0].at("fileName"), "me.png");
    EXPECT_EQ(pending[0].at("client"), "127.0.0.1");

    // The admin can fetch the pending picture before deciding.
    const auto preview = Admin("GET", "/admin/uploads/" + id + "/picture");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200);
    EXPECT_EQ(preview->get_header_value("Content-Type"), "image/png");

    const auto approved = Admin("POST", "/admin/uploads/" + id + "/approve");
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);
    // Once approved, the public picture is exactly the bytes that were previewed.
    EXPECT_EQ(Get(PictureAddress("Steam", id))->body, preview->body);
    // Approving again finds nothing pending and answers 404.
    EXPECT_EQ(Admin("POST", "/admin/uploads/" + id + "/approve")->status, 404);
    EXPECT_TRUE(nlohmann::json::parse(Admin("GET", "/admin/uploads")->body).at("pending").empty());
}

TEST_F(ReviewTest, RejectedUploadsNeverShowAndTakeDownsRestoreTheGeneratedPicture)
{
    const std::string id = "player";
    const std::string generated = Get(PictureAddress("Epic", id))->body;
    ASSERT_EQ(Upload(id, MakePng(30, 30))->status, 202);
    ASSERT_EQ(Admin("POST", "/admin/uploads/" + id + "/approve")->status, 200);
    const std::string approved = Get(PictureAddress("Epic", id))->body;

    // A second upload for the same id waits in the queue while the approved picture is still
    // served.
    ASSERT_EQ(Upload(id, test::MakeJpeg(30, 30))->status, 202);
    EXPECT_EQ(Admin("POST", "/admin/uploads/" + id + "/reject")->status, 200);
    // A second rejection finds nothing pending and answers 404.
    EXPECT_EQ(Admin("POST", "/admin/uploads/" + id + "/reject")->status, 404);
    EXPECT_EQ(Get(PictureAddress("Epic", id))->body, approved);

    // Deleting the published picture brings back the generated one, and a second delete has
    // nothing to remove.
    EXPECT_EQ(Admin("DELETE", "/admin/pictures/" + id)->status, 200);
    EXPECT_EQ(Get(PictureAddress("Epic", id))->body, generated);
    EXPECT_EQ(Admin("DELETE", "/admin/pictures/" + id)->status, 404);
}

struct TokenCase {
    std::string name;
    std::optional<std::string> authorization;
    int status;
};

TEST_F(ReviewTest, TheAdminApiNeedsTheExactToken)
{
    const std::string token = adminToken;
    // Only the scheme Bearer, in that case, followed by the exact token passes. A prefix of the
    // token, a longer string, another scheme and a lower-case scheme all get 401.
    const std::vector<TokenCase> cases{
        {"no header", std::nullopt, 401},
        {"empty bearer", "Bearer ", 401},
        {"wrong token", "Bearer wrong-horse-battery-staple", 401},
        {"prefix of the token", "Bearer " + token.substr(0, token.size() - 1), 401},
        {"token plus more", "Bearer " + token + "x", 401},
        {"other scheme", "Basic " + token, 401},
        {"lower-case scheme", "bearer " + token, 401},
        {"right token", "Bearer " + token, 200},
    };
    for (const auto& [name, authorization, status] : cases) {
        httplib::Headers headers;
        if (authorization) headers.emplace("Authorization", *authorization);
        const auto reply = service->Client()->Get("/admin/uploads", headers);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->status, status) << name;
        if (status == 401) {
            // Each 401 names the Bearer scheme and its realm.
            EXPECT_EQ(reply->get_header_value("WWW-Authenticate"), "Bearer realm=\"quillframe-admin\"") << name;
        }
    }
    // None of the tokens sent, right or wrong, may appear in the access log.
    for (const auto& line : service->AccessLines(cases.size())) EXPECT_EQ(line.find("battery"), std::string::npos) << line;
}

TEST_F(ServiceTest, TheAdminApiIsOffWithoutAToken)
{
    Start(OpenConfig());
    // With no admin token configured the admin API is off: 403, and the reply names the
    // environment variable that sets one.
    const auto reply = Admin("GET", "/admin/uploads", "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    EXPECT_NE(reply->body.find("QUILLFRAME_ADMIN_TOKEN"), std::string::npos);
}

TEST_F(ServiceTest, UploadsAreLimitedPerAddress)
{
    ServiceConfig config = OpenConfig();
    // Two uploads per hour per address, so one token returns every 1800 s, which is the
    // Retry-After.
    config.uploadsPerAddress = {2, 3600s};
    Start(config);
    EXPECT_EQ(Upload("a", MakePng(20, 20))->status, 201);
    EXPECT_EQ(Upload("b", MakePng(20, 20))->status, 201);
    const auto refused = Upload("c", MakePng(20, 20));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1800");
    // Malformed forms count too: the address limit is checked before the body is read.
    EXPECT_EQ(StatusOf(service->RawExchange(RawUpload("junk", PluginUploadContentType()))), 429);
    // After 1800 s one token is back, enough for exactly one more upload.
    now += 1800s;
    EXPECT_EQ(Upload("c", MakePng(20, 20))->status, 201);
    EXPECT_EQ(Upload("d", MakePng(20, 20))->status, 429);
}

TEST_F(ServiceTest, UploadsAreLimitedPerId)
{
    ServiceConfig config = OpenConfig();
    // One upload per id per hour. Another id is unaffected, and after 3600 s the same id may
    // upload again.
    config.uploadsPerId = {1, 3600s};
    Start(config);
    EXPECT_EQ(Upload("victim", MakePng(20, 20))->status, 201);
    const auto refused = Upload("victim", MakePng(21, 21));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "3600");
    EXPECT_EQ(Upload("someone-else", MakePng(20, 20))->status, 201);
    now += 3600s;
    EXPECT_EQ(Upload("victim", MakePng(22, 22))->status, 201);
}

TEST_F(ServiceTest, TheAccessLogHasOneLinePerRequestWithoutBodies)
{
    Start(OpenConfig());
    const std::string picture = MakePng(30, 30);
    ASSERT_EQ(Upload("42", picture)->status, 201);
    ASSERT_EQ(Get(PictureAddress("Steam", "42"))->status, 200);
    ASSERT_EQ(Get("/nowhere")->status, 404);
    const auto lines = service->AccessLines(3);
    ASSERT_EQ(lines.size(), 3u);
    // UTC timestamp, client address, quoted method and path, status, a number, then the duration
    // in milliseconds with one decimal.
    const std::regex format(R"re(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 "(\S+) (\S+)" (\d{3}) (\d+) \d+\.\dms$)re");
    const std::vector<std::array<std::string, 3>> expected{
        {"POST", "/upload", "201"}, {"GET", "/platform/Steam/id/42/info/show", "200"}, {"GET", "/nowhere", "404"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
        EXPECT_EQ(match[1], expected[i][0]);
        EXPECT_EQ(match[2], expected[i][1]);
        EXPECT_EQ(match[3], expected[i][2]);
        // No body bytes reach the log: the PNG signature text never appears.
        EXPECT_EQ(lines[i].find("PNG"), std::string::npos) << lines[i];
    }
}

} // namespace
} // namespace quillframe::service
