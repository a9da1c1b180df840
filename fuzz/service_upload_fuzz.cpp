// POST /upload on a real service in this process: each input is the body of one
// multipart/form-data form, sent over loopback. The multipart parsing and the form's
// limits run as they do in production; the service must answer every form with a
// refusal or an acceptance, never a server error or a dropped connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "Service.h"
#include "Store.h"

namespace {

using namespace quillframe::service;

constexpr const char* kBoundary = "QuillframeFuzzBoundary";

// Keeps what it is given in memory; the fuzzer tests the route, not a database.
class MemoryStore final : public PictureStore {
public:
    StoreResult<Picture> FindPublished(const std::string& id) override { return Find(published, id); }
    StoreResult<Picture> FindPending(const std::string& id) override { return Find(pending, id); }
    StoreStatus Publish(const std::string& id, const Picture& picture, std::int64_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        published[id] = picture;
        return StoreStatus::Ok;
    }
    StoreStatus SavePending(const PendingUpload& upload, const Picture& picture) override {
        std::lock_guard<std::mutex> lock(mutex);
        pending[upload.accountId] = picture;
        return StoreStatus::Ok;
    }
    StoreResult<std::vector<PendingUpload>> ListPending(std::size_t) override { return {StoreStatus::Ok, {}}; }
    StoreStatus Approve(const std::string&, std::int64_t) override { return StoreStatus::NotFound; }
    StoreStatus Reject(const std::string&) override { return StoreStatus::NotFound; }
    StoreStatus Unpublish(const std::string&) override { return StoreStatus::NotFound; }

private:
    StoreResult<Picture> Find(const std::map<std::string, Picture>& from, const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = from.find(id);
        if (found == from.end())
            return {StoreStatus::NotFound, {}};
        return {StoreStatus::Ok, found->second};
    }
    std::mutex mutex;
    std::map<std::string, Picture> published;
    std::map<std::string, Picture> pending;
};

int servicePort = 0;

// One request and its whole reply (headers and Content-Length bytes of body). The client
// then closes with a reset, so that tens of thousands of exchanges leave no connections
// waiting out TIME_WAIT to collide with later ones on reused ports.
std::string Exchange(const std::string& request) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(socket >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(servicePort));
    FUZZ_CHECK(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the service may refuse before reading everything
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    std::size_t expected = std::string::npos;  // headers and body, once the headers are in
    char buffer[4096];
    while (reply.size() < expected) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
        const std::size_t headersEnd = reply.find("\r\n\r\n");
        const std::size_t length = reply.find("Content-Length: ");
        if (expected == std::string::npos && headersEnd != std::string::npos && length < headersEnd)
            expected = headersEnd + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10);
    }
    linger reset{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(socket);
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ServiceConfig config;
    config.uploadMode = UploadMode::Open;
    config.uploadsPerAddress = {0, std::chrono::seconds(1)};  // no limit: every input must reach the form
    config.uploadsPerId = {0, std::chrono::seconds(1)};
    config.workerThreads = 2;
    config.pictureSide = 64;
    static PictureService* service =
        new PictureService(config, std::make_unique<MemoryStore>(), [](const std::string&) {});
    FUZZ_CHECK(service->IsReady());
    servicePort = service->Bind("127.0.0.1", 0);
    FUZZ_CHECK(servicePort > 0);
    std::thread([] { service->Run(); }).detach();  // lives as long as the fuzzing process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string request = std::string("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    const std::string reply = Exchange(request);
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0)
        std::fprintf(stderr, "reply: %zu bytes: %.200s\n", reply.size(), reply.c_str());
    FUZZ_CHECK(reply.compare(0, 9, "HTTP/1.1 ") == 0);
    const int status = std::atoi(reply.substr(9, 3).c_str());
    FUZZ_CHECK(status == 201 || status == 400 || status == 413 || status == 415);
    return 0;
}
