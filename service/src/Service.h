#pragma once
// The picture service: routes, limits and the HTTP(S) server that carries them.
//
// [SECTION] Configuration
// [SECTION] PictureService

#include "AccessLog.h"
#include "HttpText.h"
#include "RateLimiter.h"
#include "Store.h"
#include "Tls.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}

namespace quillframe::service {

// [SECTION] Configuration

// Who decides that an upload is shown. The form names an account id and proves nothing,
// so Review (an operator approves each upload) is the default.
enum class UploadMode { Review, Open, Closed };

struct UploadLimits {
    std::size_t maxBodyBytes = 2 * 1024 * 1024;
    std::size_t maxParts = 4;          // the plugin sends two
    std::size_t maxBoundaryLength = 70; // RFC 2046's limit
    int maxDeclaredSide = 4096;         // pixels, read from the header before decoding
};

struct TlsSetup {
    enum class Kind { PlainHttp, Files, InMemory };
    Kind kind = Kind::PlainHttp;
    std::string certificateFile; // Files: PEM chain
    std::string keyFile;         // Files: PEM private key
    TlsMaterial material;        // InMemory: a throwaway certificate
};

inline constexpr int kPictureSide = 48;

struct ServiceConfig {
    UploadMode uploadMode = UploadMode::Review;
    UploadLimits limits;
    // Every served picture is this square size. The plugin draws a picture at its own
    // pixel size times the scoreboard's unit scale, one per 57-unit row: 48 fills a row
    // and leaves a gap before the next.
    int pictureSide = kPictureSide;
    int cacheMaxAgeSeconds = 60;
    RateLimit uploadsPerAddress{10, std::chrono::hours(1)};
    RateLimit uploadsPerId{3, std::chrono::hours(1)};
    std::string adminToken; // empty: the admin API is off. Never logged.
    bool trustForwardedFor = false;
    std::string offsetsJson; // empty: the plugin's fallback values
    std::size_t workerThreads = 8;
    TlsSetup tls;
};

// [SECTION] PictureService

class PictureService {
public:
    // Construction, Bind and Run: one thread (the owner's). Store and sink: any thread.
    PictureService(ServiceConfig settings, std::unique_ptr<PictureStore> pictureStore, AccessLogSink accessLogSink,
        RateLimiter::Clock clock = std::chrono::steady_clock::now);
    ~PictureService();
    PictureService(const PictureService&) = delete;
    PictureService& operator=(const PictureService&) = delete;

    // False when the TLS certificate or key could not be loaded (already logged).
    bool IsReady() const;
    // Port 0 picks a free one. Returns the bound port, or -1.
    int Bind(const std::string& host, int port);
    // Blocks until Stop: this thread accepts, worker threads serve.
    void Run();
    // Any thread: stops accepting; requests already being served finish, then Run returns.
    void Stop();

private:
    void RegisterRoutes();
    // Worker threads, each on its own request.
    void ServeOffsets(const httplib::Request& request, httplib::Response& response) const;
    void ServePicture(const httplib::Request& request, httplib::Response& response);
    void ReceiveUpload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read);
    void ServeAdmin(const httplib::Request& request, httplib::Response& response);
    bool AdminTokenMatches(const std::string& authorization) const;
    // Sends body, or 304 when If-None-Match names its ETag.
    void SendCacheable(const httplib::Request& request, httplib::Response& response, std::string body,
        const std::string& etag, const char* contentType) const;

    const ServiceConfig config; // read-only after construction: any thread
    const std::unique_ptr<PictureStore> store;
    const AccessLogSink accessLog;
    RateLimiter uploadsPerAddress; // any thread; locks itself
    RateLimiter uploadsPerId;      // any thread; locks itself
    const std::string offsetsJson;
    const std::string offsetsEtag;
    const std::string placeholderPng;
    const std::string placeholderEtag;
    const std::string adminTokenDigest; // SHA-256 of the token, so comparisons take equal time
    std::unique_ptr<httplib::Server> server;
    std::atomic<bool> stopRequested{false};
};

// The JSON error and status replies every route uses; never cached.
void ReplyJson(httplib::Response& response, int status, const std::string& json);
void ReplyError(httplib::Response& response, int status, const std::string& message);

} // namespace quillframe::service
