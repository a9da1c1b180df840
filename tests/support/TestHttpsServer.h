#pragma once
// Test helpers for anything that talks HTTPS: a loopback HTTPS server with a throwaway
// self-signed certificate, an environment-variable guard and a free loopback port.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;     // without the query
    std::string target;   // as sent: path and query
    httplib::Headers headers;  // case-insensitive multimap
    std::string body;
};

// An HTTPS server on 127.0.0.1 with a certificate made at run time (EC P-256, SAN
// IP:127.0.0.1 and DNS:localhost, CA:TRUE so that it is its own trust anchor).
//
//   testsupport::TestHttpsServer server;
//   server.Http().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.Start();
//   // trust server.CaFile(), talk to https://server.HostPort()/x
//
// Register handlers before Start(). The server keeps the post-routing handler for
// itself (it records requests there, before the reply is sent): do not replace it.
class TestHttpsServer {
public:
    TestHttpsServer();  // makes the certificate; throws std::runtime_error on failure
    ~TestHttpsServer();  // stops, joins, removes the certificate folder
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    httplib::SSLServer& Http() { return *server_; }

    // Binds 127.0.0.1 on an ephemeral port, serves from a background thread and returns
    // once the server accepts. Throws std::runtime_error if it cannot.
    void Start();
    void Stop();  // idempotent; the destructor calls it

    int Port() const { return port_; }
    std::string HostPort() const;   // "127.0.0.1:PORT"
    std::string BaseUrl() const;    // "https://127.0.0.1:PORT"
    std::string CaFile() const;     // the certificate PEM to trust
    std::string CertFile() const;   // same file as CaFile()
    std::string KeyFile() const;

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    std::filesystem::path dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// Sets (or, with nullopt, unsets) an environment variable for its scope, then restores
// what was there before. Not thread-safe, like setenv itself.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A loopback port with nothing listening on it (bind to port 0, read the port, close).
int UnusedLoopbackPort();

}  // namespace testsupport
