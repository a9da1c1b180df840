#pragma once
// Shared by the service tests: pictures made on the spot, the plugin's exact upload form,
// a service running on loopback HTTPS, and PostgreSQL schemas for the store tests.

#include "Service.h"

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillframe::service::test {

// A directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

// A width x height picture of two colours, left and right halves.
std::string MakePng(int width, int height);
std::string MakeJpeg(int width, int height);
// Only a PNG signature and an IHDR chunk declaring the size: no pixels follow.
std::string MakePngHeaderOnly(std::uint32_t width, std::uint32_t height);

struct DecodedPicture {
    int width = 0;
    int height = 0;
};
std::optional<DecodedPicture> DecodePicture(const std::string& bytes);

// The form byte for byte as the plugin builds it.
inline constexpr const char* pluginBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
std::string PluginUploadBody(const std::string& fileName, const std::string& fileBytes, const std::string& accountId);
std::string PluginUploadContentType();

// The plugin's percent-encoding of one address segment.
std::string EncodeSegment(const std::string& segment);

// A PictureService on 127.0.0.1 (a free port) over HTTPS with a throwaway certificate,
// served from a background thread until the object goes. Access log lines are kept.
class RunningService {
public:
    RunningService(ServiceConfig config, std::unique_ptr<PictureStore> store,
        RateLimiter::Clock clock = std::chrono::steady_clock::now);
    ~RunningService();
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    int Port() const { return port; }
    // A client that trusts the throwaway authority and checks the host name.
    std::unique_ptr<httplib::SSLClient> Client() const;
    // Sends raw bytes over TLS and returns everything the server sends back before it
    // closes or goes quiet for a second.
    std::string RawExchange(const std::string& bytes) const;
    // The server logs after it has replied: waits up to five seconds for count lines.
    std::vector<std::string> AccessLines(std::size_t count = 0) const;
    const std::string& CaFile() const { return caFile; }

private:
    TempDir directory;
    std::string caFile;
    mutable std::mutex linesMutex;
    mutable std::condition_variable lineAdded; // waited on with linesMutex
    std::vector<std::string> lines;            // guarded by linesMutex
    std::unique_ptr<PictureService> service;
    int port = -1;
    std::thread serving;
};

// A raw TLS connection to 127.0.0.1:port that trusts caFile, for requests whose bytes
// and timing a test controls.
class TlsConnection {
public:
    TlsConnection(int port, const std::string& caFile);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool IsOpen() const { return ssl != nullptr; }
    bool Write(const std::string& bytes);
    // Reads until text has arrived, the peer closes, or a second passes in silence.
    std::string ReadUntil(const std::string& text = std::string());

private:
    struct ssl_ctx_st* context = nullptr;
    struct ssl_st* ssl = nullptr;
    int sock = -1;
    std::string received;
};

// Throwaway TLS material with its authority written to dir/ca.pem.
TlsSetup ThrowawayTls(const std::filesystem::path& dir, std::string& caFile);

// The PostgreSQL server the test script started, as a connection URI, or nullopt.
std::optional<std::string> PostgresUrl();
inline constexpr const char* postgresUrlVariable = "QUILLFRAME_TEST_POSTGRES_URL";

// A schema of its own for one test, dropped afterwards; Url() points the search path at it.
class PostgresSchema {
public:
    explicit PostgresSchema(const std::string& serverUrl);
    ~PostgresSchema();
    PostgresSchema(const PostgresSchema&) = delete;
    PostgresSchema& operator=(const PostgresSchema&) = delete;
    const std::string& Url() const { return url; }

private:
    std::string serverUrl;
    std::string name;
    std::string url;
};

} // namespace quillframe::service::test
