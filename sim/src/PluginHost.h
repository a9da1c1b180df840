#pragma once
// The host's side of one plugin module: opening it, finding the plugin through its
// "exports" record, load and unload.
//
// The host keeps its own copy of the module's shared pointer, as the game host does, so
// the plugin object outlives deleteMe until the host lets go. The two GUI interfaces are
// reached with std::dynamic_pointer_cast on that copy: the module and the simulator are
// built by the same compiler with default-visibility interface classes, so RTTI matches
// across the module boundary and a cross-cast finds them without knowing the plugin's class.
//
// Threads: driver thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/Plugin.h"
#include "platform/Module.h"

namespace simhost {
class SimHost;
}

namespace sim {

// What the module says about itself in its "exports" record.
struct ModuleInfo {
    int apiVersion = 0;
    std::string className;
    std::string pluginName;
    std::string version;
    int pluginType = 0;
};

struct OpenOutcome {
    std::optional<ModuleInfo> info;  // set once the exports record was read
    std::optional<std::string> error;  // the module cannot be used
};

struct LoadOutcome {
    enum class Kind {
        Loaded,
        AlreadyLoaded,
        Raised,        // onLoad raised: `message`; the plugin was discarded
        ModuleFailed,  // the module gives no plugin: `message`
    };
    Kind kind = Kind::Loaded;
    std::string message;
};

struct UnloadOutcome {
    bool unloaded = false;               // false: nothing was loaded
    std::optional<std::string> raised;   // onUnload raised this
};

class PluginHost {
public:
    explicit PluginHost(std::filesystem::path modulePath);
    ~PluginHost();  // the plugin must be unloaded and the SimHost's callbacks gone first
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    bool Open() const { return exports_ != nullptr; }
    // Opens the module and reads its exports record; once is enough.
    OpenOutcome OpenModule();
    // getPlugin, the host's copy, the console and game handles, onLoad. The module
    // must be open.
    LoadOutcome Load(simhost::SimHost& host);
    // onUnload, then deleteMe; the host's copy goes last.
    UnloadOutcome Unload(simhost::SimHost& host);

    bool Loaded() const { return static_cast<bool>(plugin_); }
    // Null unless loaded and the plugin implements the interface.
    BakkesMod::Plugin::PluginSettingsWindow* SettingsWindow() const { return settings_.get(); }
    BakkesMod::Plugin::PluginWindow* Window() const { return window_.get(); }

private:
    void Discard();  // deleteMe, then drop every copy the host holds

    std::filesystem::path modulePath_;
    platform::ModuleHandle module_ = nullptr;
    const BakkesMod::Plugin::PluginInfo* exports_ = nullptr;  // inside the module while it is open
    BakkesMod::Plugin::PluginPointer plugin_;                  // the host's copy
    std::shared_ptr<BakkesMod::Plugin::PluginSettingsWindow> settings_;
    std::shared_ptr<BakkesMod::Plugin::PluginWindow> window_;
};

}  // namespace sim
