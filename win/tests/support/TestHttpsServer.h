#pragma once
// The Windows form of tests/support's helpers, for the same tests built as Windows
// programs and run under Wine: the same names and the same use.
//
// Debian has no TLS library for MinGW, so the server in this process speaks plain HTTP on
// loopback, and quillframe-tls-front (win/tls-front, a Linux program that
// scripts/test-windows.sh starts) puts an HTTPS listener in front of it. The plugin under
// test talks real HTTPS through Wine's WinINet to HostPort(), which is the front's port;
// the front's certificate is in the system's trust store for the length of the test run.
// QUILLFRAME_TLS_FRONT names the front's control address (127.0.0.1:PORT).

#include <httplib.h>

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

class TestHttpsServer {
public:
    TestHttpsServer();   // throws std::runtime_error when no front is configured
    ~TestHttpsServer();  // closes the front, stops, joins
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    // Register handlers before Start(); the post-routing handler records requests.
    httplib::Server& Http() { return *server_; }

    // Serves from a background thread and opens the HTTPS front; returns once both accept.
    // Throws std::runtime_error if either cannot.
    void Start();
    void Stop();  // idempotent; the destructor calls it

    int Port() const { return port_; }  // the HTTPS front's port
    std::string HostPort() const;       // "127.0.0.1:PORT"
    std::string BaseUrl() const;        // "https://127.0.0.1:PORT"
    // WinINet trusts the system's store, not a file: these name the front's certificate
    // as the Linux side sees it (QUILLFRAME_TLS_FRONT_CA), for messages only.
    std::string CaFile() const;
    std::string CertFile() const;
    std::string KeyFile() const;

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    void CloseFront();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string frontHost_;
    int frontControlPort_ = 0;
    int port_ = 0;
    bool frontOpen_ = false;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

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
