#include "TestHttpsServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

namespace testsupport {
namespace {

// Every failure in this file becomes a std::runtime_error whose message starts with the class
// name.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("TestHttpsServer: " + what); }

// An unset variable and one set to the fallback give the same result.
std::string EnvironmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// "127.0.0.1:PORT" from QUILLFRAME_TLS_FRONT.
std::pair<std::string, int> FrontControlAddress() {
    const std::string text = EnvironmentOr("QUILLFRAME_TLS_FRONT", "");
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        Fail("QUILLFRAME_TLS_FRONT is not set; run the Windows tests through scripts/test-windows.sh");
    return {text.substr(0, colon), std::atoi(text.c_str() + colon + 1)};
}

void SetVariable(const std::string& name, const char* value) {
    // An empty value removes the variable from the C runtime's environment.
    _putenv_s(name.c_str(), value != nullptr ? value : "");
}

}  // namespace

// The front address is read before anything is bound, so a missing QUILLFRAME_TLS_FRONT throws
// from the constructor, before Start().
TestHttpsServer::TestHttpsServer() : server_(std::make_unique<httplib::Server>()) {
    std::tie(frontHost_, frontControlPort_) = FrontControlAddress();
    // Recorded before the reply goes out, so a client that got its answer finds its
    // request in Requests().
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest record{req.method, req.path, req.target, req.headers, req.body};
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(record));
    });
}

TestHttpsServer::~TestHttpsServer() {
    try {
        Stop();
    } catch (...) {
        // A front that cannot be told to close ends with the run's front process.
    }
}

void TestHttpsServer::Start() {
    if (thread_.joinable())
        Fail("already started");
    // Port 0 lets the system choose; this port is reached only through the front and is never
    // stored.
    const int backendPort = server_->bind_to_any_port("127.0.0.1");
    if (backendPort <= 0)
        Fail("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to 10 s; Stop() joins the thread before the throw, so no
    // running thread outlives the failed Start().
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            Fail("the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    httplib::Client control(frontHost_, frontControlPort_);
    // The front answers with the HTTPS port it opened as plain text in the body, which becomes
    // port_ and so HostPort() and BaseUrl().
    const httplib::Result answer = control.Post("/fronts", std::to_string(backendPort), "text/plain");
    if (!answer || answer->status != 200) {
        Stop();
        Fail("the TLS front at " + frontHost_ + ":" + std::to_string(frontControlPort_) + " refused a front");
    }
    port_ = std::atoi(answer->body.c_str());
    frontOpen_ = true;
}

void TestHttpsServer::CloseFront() {
    if (!frontOpen_)
        return;
    // Cleared before the delete is sent, so a second Stop(), such as the destructor's, never asks
    // again, even when this request fails.
    frontOpen_ = false;
    httplib::Client control(frontHost_, frontControlPort_);
    control.Delete("/fronts/" + std::to_string(port_));
}

void TestHttpsServer::Stop() {
    // The front goes first, so that a client sees a refused connection, as it would when
    // the server itself stops.
    CloseFront();
    if (!thread_.joinable())
        return;
    // Waits up to about 5 s (5000 × 1 ms) for the listening thread to be running before stopping
    // it, for a Stop() that comes right after the thread was launched.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
}

std::string TestHttpsServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string TestHttpsServer::BaseUrl() const { return "https://" + HostPort(); }
std::string TestHttpsServer::CaFile() const { return EnvironmentOr("QUILLFRAME_TLS_FRONT_CA", ""); }
std::string TestHttpsServer::CertFile() const { return CaFile(); }
std::string TestHttpsServer::KeyFile() const { return {}; }

// Returns a copy taken under the lock, so the test can read it while the server thread keeps
// appending.
std::vector<RecordedRequest> TestHttpsServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestHttpsServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

// previous_ stays empty when the variable was unset, so the destructor then removes it instead of
// restoring a value.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    SetVariable(name_, value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { SetVariable(name_, previous_ ? previous_->c_str() : nullptr); }

// WSAStartup and WSACleanup are paired inside each call, so callers need no Winsock setup of their
// own.
int UnusedLoopbackPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("WSAStartup failed");
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        WSACleanup();
        throw std::system_error(WSAGetLastError(), std::system_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    int length = sizeof(address);
    const bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Read before closesocket and WSACleanup, which may change the last error.
    const int error = WSAGetLastError();
    ::closesocket(sock);
    WSACleanup();
    if (!ok)
        throw std::system_error(error, std::system_category(), "bind 127.0.0.1:0");
    // getsockname fills in the port the system chose, in network byte order.
    return ntohs(address.sin_port);
}

}  // namespace testsupport
