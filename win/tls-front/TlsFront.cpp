// quillframe-tls-front: the HTTPS side of the Windows tests' servers, run natively on Linux.
//
// Debian has no TLS library for MinGW, so a Windows test program under Wine serves plain
// HTTP on loopback and asks this program, over a plain-HTTP control port, for an HTTPS
// front: a TLS listener on its own loopback port that hands every request on to the test
// program's server and its answer back. Wine's WinINet then talks real HTTPS to the front,
// and trusts it through the system's certificate store, where scripts/test-windows.sh puts
// the front's throwaway certificate.
//
//   quillframe-tls-front CERT.pem KEY.pem PORT-FILE
//     POST   /fronts        body: the test server's port   answer: the front's port
//     DELETE /fronts/PORT   closes that front
//
// The control port is written to PORT-FILE once it accepts. SIGTERM or SIGINT ends it.

#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr time_t kBackendTimeoutSeconds = 300;  // a test's handler may take its time

// Headers that describe one hop, or that httplib adds for its handlers, and so are not
// passed on: each side sets its own.
bool IsHopHeader(const std::string& name) {
    static const std::set<std::string, httplib::detail::ci> hop = {
        "Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length", "Proxy-Connection",
        "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    return hop.count(name) != 0;
}

// A bad gateway answer stands for "the test's server is gone": the tests never see it
// unless a server stops while a request is on its way.
void Forward(int backendPort, const httplib::Request& in, httplib::Response& out) {
    httplib::Client backend(kLoopback, backendPort);
    backend.set_read_timeout(kBackendTimeoutSeconds, 0);
    backend.set_write_timeout(kBackendTimeoutSeconds, 0);
    httplib::Request request;
    request.method = in.method;
    request.path = in.target;
    for (const auto& [name, value] : in.headers)
        if (!IsHopHeader(name))
            request.headers.emplace(name, value);
    request.body = in.body;
    const httplib::Result result = backend.send(request);
    if (!result) {
        out.status = 502;
        return;
    }
    out.status = result->status;
    std::string contentType;
    for (const auto& [name, value] : result->headers) {
        if (strcasecmp(name.c_str(), "Content-Type") == 0)
            contentType = value;
        else if (!IsHopHeader(name))
            out.headers.emplace(name, value);
    }
    out.set_content(result->body, contentType);
}

class Front {
public:
    Front(const std::string& cert, const std::string& key, int backendPort)
        : server_(cert.c_str(), key.c_str()) {
        // One request per connection. WinINet keeps idle connections for reuse, and a
        // front that waited for their next request would hold up closing (httplib lets
        // a kept-alive connection idle out before its server stops).
        server_.set_keep_alive_max_count(1);
        const auto forward = [backendPort](const httplib::Request& in, httplib::Response& out) {
            Forward(backendPort, in, out);
        };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        server_.Put(".*", forward);
        server_.Patch(".*", forward);
        server_.Delete(".*", forward);
        server_.Options(".*", forward);
    }

    ~Front() {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    // The front's port, once it accepts; 0 when it cannot listen.
    int Start() {
        if (!server_.is_valid())
            return 0;
        const int port = server_.bind_to_any_port(kLoopback);
        if (port <= 0)
            return 0;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return port;
    }

private:
    httplib::SSLServer server_;
    std::thread thread_;
};

class FrontRegistry {
public:
    FrontRegistry(std::string cert, std::string key) : cert_(std::move(cert)), key_(std::move(key)) {}

    int Open(int backendPort) {
        auto front = std::make_unique<Front>(cert_, key_, backendPort);
        const int port = front->Start();
        if (port == 0)
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        fronts_[port] = std::move(front);
        return port;
    }

    bool Close(int port) {
        std::unique_ptr<Front> front;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = fronts_.find(port);
            if (found == fronts_.end())
                return false;
            front = std::move(found->second);
            fronts_.erase(found);
        }
        return true;  // the front stops and joins as it goes out of scope, outside the lock
    }

    void CloseAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        fronts_.clear();
    }

private:
    std::string cert_;
    std::string key_;
    std::mutex mutex_;
    std::map<int, std::unique_ptr<Front>> fronts_;
};

int ParsePort(const std::string& text) {
    try {
        std::size_t used = 0;
        const int port = std::stoi(text, &used);
        return used == text.size() && port > 0 && port < 65536 ? port : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

bool WritePortFile(const std::string& path, int port) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << port << "\n";
        if (!file)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CERT.pem KEY.pem PORT-FILE\n", argv[0]);
        return 2;
    }
    // Every thread inherits the blocked signals; one thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FrontRegistry fronts(argv[1], argv[2]);
    httplib::Server control;
    control.Post("/fronts", [&fronts](const httplib::Request& in, httplib::Response& out) {
        const int backendPort = ParsePort(in.body);
        const int port = backendPort == 0 ? 0 : fronts.Open(backendPort);
        if (port == 0) {
            out.status = 500;
            return;
        }
        out.set_content(std::to_string(port), "text/plain");
    });
    control.Delete(R"(/fronts/(\d+))", [&fronts](const httplib::Request& in, httplib::Response& out) {
        out.status = fronts.Close(ParsePort(in.matches[1])) ? 204 : 404;
    });

    const int controlPort = control.bind_to_any_port(kLoopback);
    if (controlPort <= 0) {
        std::fprintf(stderr, "quillframe-tls-front: cannot listen on %s\n", kLoopback);
        return 1;
    }
    std::thread stopper([&control, &stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        control.stop();
    });
    std::thread announcer([&control, &argv, controlPort] {
        while (!control.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!WritePortFile(argv[3], controlPort))
            std::fprintf(stderr, "quillframe-tls-front: cannot write %s\n", argv[3]);
    });
    control.listen_after_bind();
    announcer.join();
    fronts.CloseAll();
    stopper.detach();  // still waiting only when listening failed; the process ends here
    return 0;
}
