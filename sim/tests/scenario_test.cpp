// quillframe-host as a black box: the built simulator loads the built module, plays the
// scenario files in cases/ against a loopback picture service started here, and each
// trace is compared with the case's expected trace. Then the command line's contract:
// exit statuses, one-line messages, the default data folder and trace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PictureRoutes.h"
#include "TestHttpsServer.h"
#include "TraceMatch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

fs::path MakeTempFolder() {
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path() / ("quillframe-sim-test-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

struct HostRun {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs quillframe-host with `arguments` (after "quillframe-host"), its output into files
// in `folder`. The environment is this process's.
HostRun RunHost(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::vector<std::string> argv = {QUILLFRAME_HOST_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    const fs::path outFile = folder / "host.stdout";
    const fs::path errFile = folder / "host.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    HostRun run;
    const int spawned = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    return run;
}

// A test's own folders and picture service, and the plugin pointed at the service.
class HostFixture {
public:
    explicit HostFixture(bool service) : root_(MakeTempFolder()), data_(root_ / "bakkesmod" / "data") {
        if (service) {
            service_ = std::make_unique<testsupport::TestHttpsServer>();
            simtest::ServePlayerPictures(*service_);
            service_->Start();
            serviceAddress_ = service_->HostPort();
            caFile_.emplace("QUILLFRAME_CA_FILE", service_->CaFile());
        } else {
            serviceAddress_ = "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
            caFile_.emplace("QUILLFRAME_CA_FILE", std::nullopt);
        }
        serviceHost_.emplace("QUILLFRAME_SERVICE_HOST", serviceAddress_);
    }
    ~HostFixture() {
        service_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& Root() const { return root_; }
    const fs::path& Data() const { return data_; }
    const std::string& ServiceAddress() const { return serviceAddress_; }
    testsupport::TestHttpsServer* Service() { return service_.get(); }

private:
    fs::path root_;
    fs::path data_;
    std::unique_ptr<testsupport::TestHttpsServer> service_;
    std::string serviceAddress_;
    std::optional<testsupport::ScopedEnv> serviceHost_;
    std::optional<testsupport::ScopedEnv> caFile_;
};

// ---- Scenario files against expected traces ---------------------------------------------------

struct ScenarioCase {
    const char* name;             // cases/NAME.json and cases/NAME.expected.jsonl
    bool service;                 // a picture service on loopback; otherwise nothing listens
    const char* settingsBefore;   // written to Quillframe/settings.json first; null: none
    const char* settingsAfter;    // JSON the plugin must have left there; null: no check
    const char* requestedPath;    // the service must have been asked for this; null: no check
};

const ScenarioCase kScenarioCases[] = {
    // The overlay's numbers at 1920 x 1080, scales 1, fallback layout.
    {"overlay_3v3", true, nullptr, nullptr, nullptr},
    {"overlay_3v2", true, nullptr, nullptr, nullptr},
    {"overlay_0v2", true, nullptr, nullptr, nullptr},
    // One batch of comparisons in a scrambled order, a bot, a spectator, a player on no
    // side and one the sorted-id text leaves out.
    {"roster_order", true, nullptr, nullptr, nullptr},
    // A settings file that is not JSON ends the load: nothing is registered or drawn.
    {"load_failure", false, "{ not json", nullptr, nullptr},
    // Pictures cached, the match ends, the cache is cleared, the next match downloads anew.
    {"cache_cycle", true, nullptr, nullptr, nullptr},
    // The settings page: a disabled checkbox ignores its click, an enabled one flips, the
    // buttons reach the desktop; the plugin window closes through its close control.
    {"gui_click", true, nullptr,
     R"({"showEpic": true, "showSteam": false, "showPSN": true, "showXbox": true, "showSwitch": true})",
     "/platform/Steam/id/76561198000000042/info/hide"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScenarioCase& c, std::ostream* out) { *out << c.name; }

class ScenarioTest : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ScenarioTest, TraceMatchesTheExpectedOne) {
    const ScenarioCase& c = GetParam();
    HostFixture fixture(c.service);
    const fs::path settingsFile = fixture.Data() / "Quillframe" / "settings.json";
    if (c.settingsBefore != nullptr)
        WriteFile(settingsFile, c.settingsBefore);
    const fs::path cases = SIM_CASES_DIR;
    const fs::path traceFile = fixture.Root() / "trace.jsonl";

    const HostRun run = RunHost({"run", (cases / (std::string(c.name) + ".json")).string(), "--data",
                                 fixture.Data().string(), "--trace", traceFile.string()},
                                fixture.Root());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    simtest::TraceMatchOptions options;
    options.substitutions = {{"SERVICE", fixture.ServiceAddress()}, {"DATA", fixture.Data().string()}};
    const std::string trace = ReadFile(traceFile);
    const simtest::TraceMatchResult match =
        simtest::MatchTrace(ReadFile(cases / (std::string(c.name) + ".expected.jsonl")), trace, options);
    EXPECT_TRUE(match.matched) << match.explanation << "\n--- whole trace ---\n" << trace;

    if (c.settingsAfter != nullptr) {
        EXPECT_EQ(nlohmann::json::parse(ReadFile(settingsFile)), nlohmann::json::parse(c.settingsAfter));
    }
    if (c.requestedPath != nullptr) {
        bool asked = false;
        for (const auto& request : fixture.Service()->Requests())
            asked = asked || request.path == c.requestedPath;
        EXPECT_TRUE(asked) << "the service was never asked for " << c.requestedPath;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScenarioTest, ::testing::ValuesIn(kScenarioCases),
                         [](const ::testing::TestParamInfo<ScenarioCase>& tested) { return std::string(tested.param.name); });

// ---- Exit statuses and messages ---------------------------------------------------------------------

struct CommandCase {
    const char* name;
    const char* scenario;   // the scenario file's text
    const char* plugin;     // --plugin; null: the default module
    int exitCode;
    const char* message;    // standard error holds this, on one line
};

const CommandCase kCommandCases[] = {
    {"NotJson", R"({"steps": [)", nullptr, 2, "not valid JSON"},
    {"UnknownStep", R"({"steps": [{"do": "load"}, {"do": "jump"}]})", nullptr, 2, "step 2: unknown step \"jump\""},
    {"KeyOfTheWrongType", R"({"steps": [{"do": "frame", "count": "3"}]})", nullptr, 2, "step 1 (frame): \"count\""},
    {"HostKeyOfTheWrongType", R"({"host": {"screen": [1920]}, "steps": []})", nullptr, 2, "host: \"screen\""},
    {"PlayerKeyOutOfRange",
     R"({"steps": [{"do": "load"}, {"do": "sort", "a": {"name": "A", "id": "Epic|a|0", "team": 256}, "b": {"name": "B", "id": "Epic|b|0"}}]})",
     nullptr, 2, "step 2 (sort) \"a\": \"team\""},
    {"MissingModule", R"({"steps": [{"do": "load"}]})", "/nonexistent/Quillframe.so", 1, "cannot open"},
    {"ModuleWithoutExports", R"({"steps": [{"do": "load"}]})", SIM_TEST_MODULE_WITHOUT_EXPORTS, 1,
     "exports no \"exports\" record"},
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, ExitsWithItsStatusAndOneLineAndRunsNothing) {
    const CommandCase& c = GetParam();
    HostFixture fixture(false);
    const fs::path scenario = fixture.Root() / "scenario.json";
    WriteFile(scenario, c.scenario);
    std::vector<std::string> arguments = {"run", scenario.string(), "--data", fixture.Data().string()};
    if (c.plugin != nullptr)
        arguments.insert(arguments.end(), {"--plugin", c.plugin});

    const HostRun run = RunHost(arguments, fixture.Root());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << "the trace shows steps that ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& tested) { return std::string(tested.param.name); });

// Without --data: a fresh .../bakkesmod/data under the temporary folder (the plugin's
// cache clearing accepts it), gone at exit. Without --trace: standard output.
TEST(DefaultsTest, TemporaryDataFolderIsUsedThenRemovedAndTheTraceGoesToStandardOutput) {
    HostFixture fixture(false);
    const fs::path temporary = fixture.Root() / "tmp";
    fs::create_directories(temporary);
    testsupport::ScopedEnv tmpdir("TMPDIR", temporary.string());
    const fs::path scenario = fixture.Root() / "scenario.json";
    WriteFile(scenario, R"({"steps": [{"do": "load"}, {"do": "matchDestroyed"}]})");

    const HostRun run = RunHost({"run", scenario.string()}, fixture.Root());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Cleared once at the match's end and once by the unload the end of the scenario implies.
    std::size_t cleared = 0;
    for (std::size_t at = run.out.find("Cache cleared"); at != std::string::npos; at = run.out.find("Cache cleared", at + 1))
        ++cleared;
    EXPECT_EQ(cleared, 2U) << run.out;
    EXPECT_EQ(run.out.find("Aborting cache clear"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(temporary)) << "the temporary data folder is left behind";
}

}  // namespace
