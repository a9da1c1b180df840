// quillframe-service: parse, open the store, prepare TLS, serve until SIGTERM.

#include "CommandLine.h"
#include "Log.h"
#include "Service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <thread>

using namespace quillframe::service;

namespace {

const char* UploadModeName(UploadMode mode)
{
    switch (mode) {
    case UploadMode::Review: return "review";
    case UploadMode::Open: return "open";
    case UploadMode::Closed: return "closed";
    }
    return "?";
}

// Makes the throwaway certificate and writes its authority where clients look for it.
bool PrepareThrowawayTls(CommandLine& line)
{
    std::string error;
    auto material = MakeThrowawayCertificate({line.host}, error);
    if (!material || !WriteFileAtomically(line.caFile, material->caPem, error)) {
        Log("quillframe-service: {}", error);
        return false;
    }
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(line.caFile, ignored);
    Log("quillframe-service: throwaway certificate; clients trust it with QUILLFRAME_CA_FILE={}", absolute.string());
    line.config.tls.material = std::move(*material);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Every thread started from here on inherits the blocked set, so the signals reach
    // only the waiter below, which stops the service outside any signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up mid-reply is an error value, not a death

    std::string error;
    auto line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::getenv, error);
    if (!line) {
        std::fprintf(stderr, "quillframe-service: %s\n", error.c_str());
        return 2;
    }
    if (line->showHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    auto store = OpenStore(line->store, error);
    if (!store) {
        Log("quillframe-service: {}", error);
        return 1;
    }
    if (line->config.tls.kind == TlsSetup::Kind::InMemory && !PrepareThrowawayTls(*line)) return 1;

    const bool https = line->config.tls.kind != TlsSetup::Kind::PlainHttp;
    const UploadMode mode = line->config.uploadMode;
    const bool adminOn = !line->config.adminToken.empty();
    PictureService service(std::move(line->config), std::move(store), WriteAccessLineToStdout);
    if (!service.IsReady()) return 1;
    const int port = service.Bind(line->host, line->port);
    if (port < 0) {
        Log("quillframe-service: cannot listen on {}:{}", line->host, line->port);
        return 1;
    }
    if (mode == UploadMode::Review && !adminOn) {
        Log("quillframe-service: uploads wait for review, but the admin API is off (QUILLFRAME_ADMIN_TOKEN is unset)");
    }
    Log("quillframe-service: listening on {}://{}:{} (uploads: {})", https ? "https" : "http",
        line->host.find(':') == std::string::npos ? line->host : "[" + line->host + "]", port, UploadModeName(mode));

    std::atomic<bool> stopping{false};
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        stopping = true;
        Log("quillframe-service: {} received; finishing requests in flight", received == SIGINT ? "SIGINT" : "SIGTERM");
        service.Stop();
    });
    service.Run();
    if (!stopping) kill(getpid(), SIGTERM); // Run ended on its own: release the waiter
    signalWaiter.join();
    Log("quillframe-service: stopped");
    return 0;
}
