// quillframe-demo-server: the scenario tests' stand-in picture service, on its own, for
// the demo on a machine where the reference service is not built. It listens on
// 127.0.0.1 (an ephemeral port), writes "127.0.0.1:PORT" and its certificate where asked,
// and serves until SIGTERM or SIGINT.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <pthread.h>

#include "PictureRoutes.h"
#include "TestHttpsServer.h"

namespace {

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code code;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, code);
    return !code;
}

bool WriteText(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::trunc);
        file << text << '\n';
        if (!file)
            return false;
    }
    // Renamed into place, so a script waiting for the file never reads half of it.
    std::error_code code;
    std::filesystem::rename(partial, path, code);
    return !code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillframe-demo-server CA_FILE ADDRESS_FILE\n");
        return 2;
    }
    // Blocked in every thread; only the sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        testsupport::TestHttpsServer server;
        simtest::ServePlayerPictures(server);
        server.Start();
        if (!CopyFile(server.CaFile(), argv[1]) || !WriteText(argv[2], server.HostPort())) {
            std::fprintf(stderr, "quillframe-demo-server: cannot write %s or %s\n", argv[1], argv[2]);
            return 1;
        }
        std::printf("quillframe-demo-server: pictures on https://%s\n", server.HostPort().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillframe-demo-server: %s\n", error.what());
        return 1;
    }
    return 0;
}
