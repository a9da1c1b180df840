#pragma once
// A raw TLS server on 127.0.0.1 that answers every request with one chosen fault: a
// connection reset mid-reply, a reply shorter than its Content-Length, a reply that
// trickles, a reply longer than any cap, a chunked reply that never ends, or a reset
// before any answer. It writes the bytes itself, so it can break HTTP where a real
// server library would not let it.
//
//   testsupport::FaultServer server({testsupport::Fault::Truncated, body, 10});
//   server.Start();
//   // trust server.CaFile(), talk to https://server.HostPort()/...
//
// Threads: one accepts, one per connection serves; all of them stop and are joined by
// Stop() or the destructor, within a fraction of a second whatever the client does.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TestHttpsServer;

enum class Fault {
    ResetMidReply,     // headers, the first sentBytes of body, a pause, then a TCP reset
    Truncated,         // Content-Length of the whole body, sentBytes of it, then a clean close
    Slow,              // the whole body, pieceBytes at a time, pause between pieces
    Oversized,         // streamBytes bytes with that Content-Length, then a clean close
    Endless,           // chunked, chunk after chunk until the client goes away
    ResetBeforeReply,  // the request is read, then a TCP reset without a byte of answer
};

struct FaultPlan {
    Fault fault = Fault::Truncated;
    std::string body;                  // ResetMidReply, Truncated, Slow
    std::size_t sentBytes = 0;         // ResetMidReply, Truncated
    std::size_t pieceBytes = 1;        // Slow
    std::chrono::milliseconds pause{0};  // Slow
    std::uint64_t streamBytes = 0;     // Oversized
};

class FaultServer {
public:
    explicit FaultServer(FaultPlan plan);  // makes the certificate; throws std::runtime_error on failure
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    void Start();  // binds 127.0.0.1 on an ephemeral port and accepts from a thread
    void Stop();   // idempotent

    std::string HostPort() const;  // "127.0.0.1:PORT"
    std::string CaFile() const;    // the certificate PEM to trust

    // Any thread.
    std::vector<std::string> Targets() const;  // request targets, in arrival order
    std::uint64_t BodyBytesSent() const;       // over all replies
    std::size_t RepliesEnded() const;          // replies whose fault was carried out to its end

private:
    struct Connection;
    void AcceptLoop();
    void Serve(int socket);
    bool Reply(Connection& connection);

    const FaultPlan plan_;
    std::unique_ptr<TestHttpsServer> certificate_;  // only for its certificate files
    void* context_ = nullptr;                        // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;  // guards everything below
    std::vector<std::thread> connections_;
    std::vector<std::string> targets_;
    std::uint64_t bodyBytesSent_ = 0;
    std::size_t repliesEnded_ = 0;
};

}  // namespace testsupport
