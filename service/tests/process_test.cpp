// The executable itself: its throwaway certificate is trusted through the authority file
// it writes, and SIGTERM lets a request in flight finish before it exits.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

// The environment of this test process, passed unchanged to the spawned service.
extern char** environ;

namespace quillframe::service {
namespace {

// quillframe-service started with the given arguments, stdout to a file, stderr read
// until it says where it listens. Killed if a test leaves it running.
class ServiceProcess {
public:
    // The service's stdout goes to a file the child opens, and its stderr into a pipe this object
    // reads.
    ServiceProcess(const std::vector<std::string>& arguments, const std::filesystem::path& stdoutFile)
    {
        int pipeEnds[2];
        // If the pipe cannot be made, pid stays -1, which the check on Pid catches.
        if (pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
        // The child has no use for the read end, so it is closed there.
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::vector<std::string> all{QUILLFRAME_SERVICE_BINARY};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // argv needs mutable char pointers, so they point into the strings in all, which outlive
        // the posix_spawn call.
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A failed spawn leaves pid at -1.
        if (posix_spawn(&pid, QUILLFRAME_SERVICE_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's write end means reads see end-of-file once the service has closed
        // stderr; otherwise a read after exit would block.
        close(pipeEnds[1]);
        stderrPipe = pipeEnds[0];
    }

    ~ServiceProcess()
    {
        // A service still running is killed and reaped so that no child outlives the test. One
        // already reaped is left alone, since its pid may have been reused.
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (stderrPipe >= 0) close(stderrPipe);
    }

    // Reads stderr until a line matches, for up to ten seconds; the match's first group.
    std::optional<std::string> WaitForLine(const std::regex& pattern)
    {
        // Text already read is searched again on every pass, so a line that arrived before this
        // call is still found. New bytes are read only after a full scan misses.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            std::istringstream lines(stderrText);
            for (std::string line; std::getline(lines, line);) {
                // The first capture group is returned, so every pattern passed in needs one.
                if (std::regex_search(line, match, pattern)) return match[1].str();
            }
            pollfd readable{stderrPipe, POLLIN, 0};
            // poll waits up to 200 ms, and a timeout or error just loops back to the deadline
            // check.
            if (poll(&readable, 1, 200) <= 0) continue;
            char buffer[1024];
            const ssize_t got = read(stderrPipe, buffer, sizeof buffer);
            // End-of-file or a read error ends the wait early with nullopt.
            if (got <= 0) break;
            stderrText.append(buffer, static_cast<std::size_t>(got));
        }
        return std::nullopt;
    }

    // The exit status, or -1 if it has not exited within ten seconds.
    int WaitForExit()
    {
        // 100 tries 100 ms apart make about ten seconds, and WNOHANG keeps each try from blocking.
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                // The rest of stderr is drained so that later checks see the final messages.
                ReadRestOfStderr();
                // A death by signal is reported as 128 plus the signal number, so it cannot be
                // mistaken for a normal exit code.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    void ReadRestOfStderr()
    {
        char buffer[1024];
        ssize_t got = 0;
        while ((got = read(stderrPipe, buffer, sizeof buffer)) > 0) stderrText.append(buffer, static_cast<std::size_t>(got));
    }

    pid_t Pid() const { return pid; }
    const std::string& Stderr() const { return stderrText; }

private:
    pid_t pid = -1;
    int stderrPipe = -1;
    bool exited = false;
    std::string stderrText;
};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(ServiceProcess, ThrowawayCertificateIsTrustedThroughTheWrittenAuthority)
{
    test::TempDir directory;
    const auto caFile = directory.Path() / "ca.pem";
    // Port 0 lets the system pick a free port, which the service reports on stderr.
    ServiceProcess process({"--listen", "127.0.0.1:0", "--store", "sqlite:" + (directory.Path() / "p.sqlite3").string(),
                               "--ca-file", caFile.string()},
        directory.Path() / "access.log");
    ASSERT_GT(process.Pid(), 0);
    // Without --upload-mode the startup line reports review.
    const auto port = process.WaitForLine(std::regex(R"(listening on https://127\.0\.0\.1:(\d+) \(uploads: review\))"));
    ASSERT_TRUE(port) << process.Stderr();
    // The service prints where it wrote the authority file, as a variable assignment.
    EXPECT_NE(process.Stderr().find("QUILLFRAME_CA_FILE=" + caFile.string()), std::string::npos) << process.Stderr();

    // A client that trusts only the written authority must complete the handshake and get the
    // offsets.
    httplib::SSLClient trusting("127.0.0.1", std::stoi(*port));
    trusting.set_ca_cert_path(caFile.c_str());
    trusting.enable_server_certificate_verification(true);
    const auto reply = trusting.Get("/offsets");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);

    httplib::SSLClient untrusting("127.0.0.1", std::stoi(*port));
    // Verifying against an authority file that does not exist must leave the request with no
    // reply.
    untrusting.set_ca_cert_path("/nonexistent-ca.pem");
    untrusting.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusting.Get("/offsets"));

    kill(process.Pid(), SIGTERM);
    // SIGTERM on an idle service gives exit status 0.
    EXPECT_EQ(process.WaitForExit(), 0);
}

TEST(ServiceProcess, SigtermLetsTheRequestInFlightFinish)
{
    test::TempDir directory;
    const auto caFile = directory.Path() / "ca.pem";
    ServiceProcess process({"--listen", "127.0.0.1:0", "--store", "sqlite:" + (directory.Path() / "p.sqlite3").string(),
                               "--ca-file", caFile.string(), "--upload-mode", "open"},
        directory.Path() / "access.log");
    const auto port = process.WaitForLine(std::regex(R"(listening on https://127\.0\.0\.1:(\d+))"));
    ASSERT_TRUE(port) << process.Stderr();

    // The upload announces its body and waits for "100 Continue", which the service sends
    // once it is handling the request; then the service is told to stop, and only then
    // does the body follow.
    const std::string body = test::PluginUploadBody("me.png", test::MakePng(64, 64), "inflight");
    test::TlsConnection upload(std::stoi(*port), caFile.string());
    ASSERT_TRUE(upload.IsOpen());
    ASSERT_TRUE(upload.Write("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + test::PluginUploadContentType()
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
    // The interim 100 Continue shows the request is already being handled before the signal is
    // sent.
    ASSERT_NE(upload.ReadUntil("100 Continue\r\n\r\n").find("100 Continue"), std::string::npos);
    kill(process.Pid(), SIGTERM);
    // Waiting for the service's own message makes sure the signal was handled before the body goes
    // out.
    ASSERT_TRUE(process.WaitForLine(std::regex("(SIGTERM) received"))) << process.Stderr();
    ASSERT_TRUE(upload.Write(body));
    // The upload still completes with 201 after the signal, and exit comes only afterwards.
    EXPECT_NE(upload.ReadUntil("\"status\":\"published\"").find("HTTP/1.1 201 Created"), std::string::npos);
    EXPECT_EQ(process.WaitForExit(), 0) << process.Stderr();
    EXPECT_NE(process.Stderr().find("stopped"), std::string::npos);
    // The in-flight request also reaches the access log, which is the service's stdout.
    EXPECT_NE(ReadFile(directory.Path() / "access.log").find("\"POST /upload\" 201"), std::string::npos);
}

TEST(ServiceProcess, RefusesToStartOnAMistake)
{
    test::TempDir directory;
    ServiceProcess process({"--upload-mode", "sometimes"}, directory.Path() / "out.log");
    // An unknown upload mode stops the service before it listens, with exit status 2.
    EXPECT_EQ(process.WaitForExit(), 2);
    // WaitForExit already drained stderr, so the message is found in text already read.
    EXPECT_TRUE(process.WaitForLine(std::regex("(--upload-mode) does not accept")));
}

} // namespace
} // namespace quillframe::service
