// The host simulator's scenario cases with the Windows builds: quillframe-host.exe loads
// Quillframe.dll (LoadLibraryW, and the module finds the EXE's QuillframeHostBackend
// export), fetches pictures through Wine's WinINet from a server on loopback, and its
// trace must match the same expected trace as on Linux.
//
// sim/tests/scenario_test.cpp starts the simulator with posix_spawn; this is the same
// check with CreateProcessW, for the cases whose trace does not depend on the desktop.

#include <gtest/gtest.h>

// The test server's headers bring winsock2.h, which must come before windows.h.
#include "PictureRoutes.h"
#include "TestHttpsServer.h"
#include "TraceMatch.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

fs::path MakeTempFolder() {
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path() / ("quillframe-win-sim-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

// quillframe-host.exe sits beside this program.
fs::path HostExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return fs::path(path).parent_path() / "quillframe-host.exe";
}

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle InheritableOutput(const fs::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return Handle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

struct HostRun {
    long exitCode = -1;
    std::string err;
};

// Runs quillframe-host.exe with `arguments`, its output into files in `folder`.
HostRun RunHost(const std::vector<std::string>& arguments, const fs::path& folder) {
    std::wstring commandLine = Quoted(HostExecutable().wstring());
    for (const std::string& argument : arguments)
        commandLine += L" " + Quoted(fs::path(argument).wstring());
    const Handle out = InheritableOutput(folder / "host.stdout");
    const Handle err = InheritableOutput(folder / "host.stderr");
    HostRun run;
    if (!out || !err)
        return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return run;
    const Handle processHandle(process.hProcess);
    const Handle threadHandle(process.hThread);
    DWORD exitCode = 0;
    if (WaitForSingleObject(process.hProcess, 120 * 1000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &exitCode))
        run.exitCode = static_cast<long>(exitCode);
    else
        TerminateProcess(process.hProcess, 1);
    run.err = ReadFile(folder / "host.stderr");
    return run;
}

struct ScenarioCase {
    const char* name;            // sim/tests/cases/NAME.json and NAME.expected.jsonl
    bool service;                // a picture service on loopback; otherwise nothing listens
    const char* settingsBefore;  // written to Quillframe/settings.json first; null: none
};

// The trace cases of sim/tests/scenario_test.cpp but gui_click, whose buttons open the real
// desktop's file dialog and browser on Windows.
const ScenarioCase kScenarioCases[] = {
    {"overlay_3v3", true, nullptr},  {"overlay_3v2", true, nullptr},  {"overlay_0v2", true, nullptr},
    {"roster_order", true, nullptr}, {"load_failure", false, "{ not json"}, {"cache_cycle", true, nullptr},
};

void PrintTo(const ScenarioCase& c, std::ostream* out) { *out << c.name; }

class WindowsScenarioTest : public ::testing::TestWithParam<ScenarioCase> {
protected:
    void SetUp() override {
        if (GetParam().service) {
            service.emplace();
            simtest::ServePlayerPictures(*service);
            service->Start();
            serviceAddress = service->HostPort();
        } else {
            serviceAddress = "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
        }
        serviceHost.emplace("QUILLFRAME_SERVICE_HOST", serviceAddress);
    }

    void TearDown() override {
        service.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root = MakeTempFolder();
    fs::path data = root / "bakkesmod" / "data";
    std::optional<testsupport::TestHttpsServer> service;
    std::optional<testsupport::ScopedEnv> serviceHost;
    std::string serviceAddress;
};

TEST_P(WindowsScenarioTest, TraceMatchesTheExpectedOne) {
    const ScenarioCase& c = GetParam();
    if (c.settingsBefore != nullptr)
        WriteFile(data / "Quillframe" / "settings.json", c.settingsBefore);
    const fs::path cases = SIM_CASES_DIR;
    const fs::path traceFile = root / "trace.jsonl";
    const HostRun run = RunHost(
        {"run", (cases / (std::string(c.name) + ".json")).string(), "--data", data.string(), "--trace", traceFile.string()},
        root);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    simtest::TraceMatchOptions options;
    options.substitutions = {{"SERVICE", serviceAddress}, {"DATA", data.string()}};
    const std::string trace = ReadFile(traceFile);
    const simtest::TraceMatchResult match =
        simtest::MatchTrace(ReadFile(cases / (std::string(c.name) + ".expected.jsonl")), trace, options);
    EXPECT_TRUE(match.matched) << match.explanation << "\n--- whole trace ---\n" << trace;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsScenarioTest, ::testing::ValuesIn(kScenarioCases),
                         [](const ::testing::TestParamInfo<ScenarioCase>& tested) { return std::string(tested.param.name); });

}  // namespace
