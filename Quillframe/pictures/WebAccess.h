#pragma once
// Web access in the shape of the operating system's HTTP client: a session, then either
// an address opened for reading or a connection with one request to send. Every object
// closes its handle when destroyed, so keeping them in one scope closes them in reverse
// order of opening. Nothing here looks at an HTTP status: a reply is whatever bytes came.
//
// Windows builds use WinINet; other platforms use libcurl. Each object belongs to the
// thread that opened it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace web {

enum class AccessType : std::uint32_t {
    Preconfig = 0,  // the system's proxy configuration
    Direct = 1,
};

constexpr std::uint32_t kFlagReload = 0x80000000u;  // always from the server, never a local cache
constexpr std::uint32_t kFlagSecure = 0x00800000u;  // over TLS

class Request {
public:
    virtual ~Request() = default;
    // Reads the next chunk of the reply. False on a failed read; 0 bytes at the end.
    virtual bool Read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead) = 0;
    // Sends the request with extra header lines (each ending in CR LF) and a body.
    // True once the request went out and an answer came back, whatever its status.
    virtual bool Send(const std::string& headers, const void* body, std::uint32_t length) = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual std::unique_ptr<Request> OpenRequest(const std::string& verb, const std::string& object,
                                                 std::uint32_t flags) = 0;
};

class Session {
public:
    virtual ~Session() = default;
    // Opens a full https address for reading; null when it cannot be reached.
    virtual std::unique_ptr<Request> OpenUrl(const std::string& url, std::uint32_t flags) = 0;
    // Names a server for requests built with OpenRequest; null on failure.
    virtual std::unique_ptr<Connection> Connect(const std::string& server, unsigned short port) = 0;
};

// Null when no session can be opened.
std::unique_ptr<Session> OpenSession(const std::string& agent, AccessType access);

}  // namespace web
