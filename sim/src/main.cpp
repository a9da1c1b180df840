// quillframe-host: loads the plugin module as the game host does and replays a scenario
// against the simulated host, tracing everything the plugin does.
//
// Exit status: 0 when the scenario ran to its end (whatever the plugin did), 1 when the
// module cannot be loaded, 2 for a bad command line or scenario. Messages are one line
// on standard error.

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "CommandLine.h"
#include "DataFolder.h"
#include "PluginHost.h"
#include "Runner.h"
#include "Scenario.h"
#include "SimHost.h"
#include "Trace.h"
#include "platform/Module.h"

namespace {

constexpr int kRanToTheEnd = 0;
constexpr int kModuleFailed = 1;
constexpr int kBadInput = 2;

#if defined(_WIN32)
constexpr const char* kModuleFile = "Quillframe.dll";
#else
constexpr const char* kModuleFile = "Quillframe.so";
#endif

void Complain(const std::string& line) { std::fprintf(stderr, "quillframe-host: %s\n", line.c_str()); }

bool ReadWholeFile(const std::filesystem::path& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return !file.bad();
}

std::filesystem::path DefaultModule() { return sim::platform::ExecutablePath().parent_path() / kModuleFile; }

// Closes the trace file (not standard output) when the run ends.
struct TraceFile {
    std::FILE* file = stdout;
    ~TraceFile() {
        if (file != stdout)
            std::fclose(file);
    }
};

int Run(const sim::Options& options) {
    std::string text;
    if (!ReadWholeFile(options.scenario, text)) {
        Complain("cannot read the scenario " + options.scenario.string());
        return kBadInput;
    }
    const sim::ScenarioResult parsed = sim::ParseScenario(text);
    if (!parsed.scenario) {
        Complain(options.scenario.string() + ": " + parsed.error);
        return kBadInput;
    }

    TraceFile trace;
    if (options.trace) {
        trace.file = std::fopen(options.trace->string().c_str(), "wb");
        if (trace.file == nullptr) {
            trace.file = stdout;
            Complain("cannot write the trace to " + options.trace->string());
            return kBadInput;
        }
    }
    if (options.png) {
        std::error_code code;
        std::filesystem::create_directories(*options.png, code);
        if (code) {
            Complain("cannot make the picture folder " + options.png->string() + ": " + code.message());
            return kBadInput;
        }
    }
    sim::DataFolder data;
    std::string error;
    if (!data.Prepare(options.data, error)) {
        Complain(error);
        return kBadInput;
    }

    // Destruction order matters: the runner stops observing, the SimHost drops the
    // plugin's callbacks (code inside the module), and only then may the module close.
    sim::TraceWriter writer(trace.file);
    sim::PluginHost plugin(options.plugin.value_or(DefaultModule()));
    sim::RunOutcome outcome;
    {
        simhost::SimHost host(data.Path());
        sim::Runner runner(host, plugin, writer, options.png.value_or(std::filesystem::path()));
        outcome = runner.Run(*parsed.scenario);
    }
    if (writer.Failed())
        Complain("the trace could not be written completely");
    if (outcome.moduleFailed) {
        Complain(outcome.message);
        return kModuleFailed;
    }
    return kRanToTheEnd;
}

}  // namespace

int main(int argc, char** argv) {
    const sim::ParsedCommandLine command = sim::ParseCommandLine(argc, argv);
    if (!command.options) {
        Complain(command.error);
        return kBadInput;
    }
    try {
        return Run(*command.options);
    } catch (const std::exception& error) {
        Complain(std::string("stopped: ") + error.what());
    } catch (...) {
        Complain("stopped by an unknown exception");
    }
    return kModuleFailed;
}
