#include "FaultServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "TestHttpsServer.h"

namespace testsupport {
namespace {

constexpr int kPollMilliseconds = 50;           // how often a waiting thread looks at the stop flag
constexpr std::size_t kMaxRequestHeader = 64 * 1024;
constexpr std::size_t kChunkBytes = 16 * 1024;  // Oversized and Endless write this much at a time
// Before a mid-reply reset: long enough for the client to take in what was sent, so that
// the reset cuts the body rather than overtaking the headers in the client's kernel.
constexpr std::chrono::milliseconds kBeforeReset{200};

SSL_CTX* Context(void* context) { return static_cast<SSL_CTX*>(context); }

// Socket reads and writes give up after a short wait, so every loop can look at the stop flag.
void SetTimeouts(int socket) {
    timeval timeout{0, kPollMilliseconds * 1000};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// Closes with a reset: no FIN, no close_notify, whatever the peer has not read is lost.
void Reset(int socket) {
    linger hard{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(socket);
}

std::string Headers(const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" + extra + "\r\n";
}

}  // namespace

struct FaultServer::Connection {
    SSL* ssl = nullptr;
    int socket = -1;
    const std::atomic<bool>* stopping = nullptr;

    bool Retry(int result) const {
        const int error = SSL_get_error(ssl, result);
        return (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && !*stopping;
    }

    bool Send(const char* data, std::size_t size) const {
        while (size > 0) {
            const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
            const int written = SSL_write(ssl, data, chunk);
            if (written <= 0) {
                if (Retry(written))
                    continue;
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }
    bool Send(const std::string& text) const { return Send(text.data(), text.size()); }

    // The request line and headers; the target, or empty when none came.
    std::string ReadTarget() const {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestHeader) {
            const int got = SSL_read(ssl, buffer, sizeof(buffer));
            if (got <= 0) {
                if (Retry(got))
                    continue;
                return {};
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t start = request.find(' ');
        const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        return end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    }
};

FaultServer::FaultServer(FaultPlan plan) : plan_(std::move(plan)), certificate_(std::make_unique<TestHttpsServer>()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr ||
        SSL_CTX_use_certificate_file(context, certificate_->CertFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, certificate_->KeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("FaultServer: cannot set up TLS");
    }
    context_ = context;
}

FaultServer::~FaultServer() {
    Stop();
    SSL_CTX_free(Context(context_));
}

void FaultServer::Start() {
    // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a client that hangs up on an
    // endless reply must cost the writer an error, not the test process.
    std::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("FaultServer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void FaultServer::Stop() {
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections)
        connection.join();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

// The acceptor thread. Connection threads are joined by Stop().
void FaultServer::AcceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMilliseconds) <= 0)
            continue;
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, socket] { Serve(socket); });
    }
}

// A connection thread: owns `socket` and closes it, with a reset where the fault says so.
void FaultServer::Serve(int socket) {
    SetTimeouts(socket);
    Connection connection{SSL_new(Context(context_)), socket, &stopping_};
    bool reset = plan_.fault == Fault::ResetMidReply || plan_.fault == Fault::ResetBeforeReply;
    if (connection.ssl != nullptr && SSL_set_fd(connection.ssl, socket) == 1) {
        int accepted = 0;
        while ((accepted = SSL_accept(connection.ssl)) <= 0 && connection.Retry(accepted)) {
        }
        if (accepted == 1) {
            const std::string target = connection.ReadTarget();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                targets_.push_back(target);
            }
            const bool ended = Reply(connection);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                repliesEnded_ += ended ? 1 : 0;
            }
            if (!reset)
                SSL_shutdown(connection.ssl);  // close_notify: the end is a clean one
        } else {
            reset = false;
        }
    }
    SSL_free(connection.ssl);
    ERR_clear_error();
    if (reset)
        Reset(socket);
    else
        ::close(socket);
}

// True when the fault was carried out to its end (not cut short by the client or Stop).
bool FaultServer::Reply(Connection& connection) {
    const auto sendBody = [&](const char* data, std::size_t size) {
        if (!connection.Send(data, size))
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        bodyBytesSent_ += size;
        return true;
    };
    const std::string& body = plan_.body;
    switch (plan_.fault) {
    case Fault::ResetBeforeReply:
        return true;
    case Fault::ResetMidReply:
    case Fault::Truncated: {
        const std::size_t sent = std::min(plan_.sentBytes, body.size());
        const bool ended = connection.Send(Headers("Content-Length: " + std::to_string(body.size()) + "\r\n")) &&
                           sendBody(body.data(), sent);
        if (plan_.fault == Fault::ResetMidReply)
            std::this_thread::sleep_for(kBeforeReset);
        return ended;
    }
    case Fault::Slow: {
        if (!connection.Send(Headers("Content-Length: " + std::to_string(body.size()) + "\r\n")))
            return false;
        const std::size_t piece = std::max<std::size_t>(plan_.pieceBytes, 1);
        for (std::size_t at = 0; at < body.size(); at += piece) {
            if (at > 0)
                std::this_thread::sleep_for(plan_.pause);
            if (stopping_ || !sendBody(body.data() + at, std::min(piece, body.size() - at)))
                return false;
        }
        return true;
    }
    case Fault::Oversized: {
        if (!connection.Send(Headers("Content-Length: " + std::to_string(plan_.streamBytes) + "\r\n")))
            return false;
        const std::string chunk(kChunkBytes, 'x');
        for (std::uint64_t left = plan_.streamBytes; left > 0;) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            if (!sendBody(chunk.data(), size))
                return false;
            left -= size;
        }
        return true;
    }
    case Fault::Endless: {
        if (!connection.Send(Headers("Transfer-Encoding: chunked\r\n")))
            return false;
        char sizeLine[32];
        std::snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", kChunkBytes);
        const std::string chunk = sizeLine + std::string(kChunkBytes, 'x') + "\r\n";
        while (connection.Send(chunk)) {
            std::lock_guard<std::mutex> lock(mutex_);
            bodyBytesSent_ += kChunkBytes;
        }
        return false;  // only the client or Stop ends it
    }
    }
    return false;
}

std::string FaultServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string FaultServer::CaFile() const { return certificate_->CaFile(); }

std::vector<std::string> FaultServer::Targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

std::uint64_t FaultServer::BodyBytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodyBytesSent_;
}

std::size_t FaultServer::RepliesEnded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return repliesEnded_;
}

}  // namespace testsupport
