/*
 * Runs one plugin module's life on the host side. OpenModule loads the library and reads its
 * exports record. Load calls the record's factory, copies the shared pointer it points to, hands
 * over the console and game handles and runs onLoad; Unload runs onUnload and then Discard.
 * Discard and the destructor release the module's objects in a fixed order: the interface
 * pointers, then deleteFunc, then the host's copy, and only in the destructor the module itself.
 * Exceptions from the plugin's calls are caught and come back as outcome messages.
 */
#include "PluginHost.h"

#include <exception>

#include "SimHost.h"

namespace sim {
namespace {

// The symbol name looked up in the module.
constexpr const char* kExportsSymbol = "exports";

// Null text in the record becomes an empty string.
std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Must be called inside a catch block: the bare throw rethrows the exception being handled so it
// can be sorted by type; outside a handler it would call std::terminate.
std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

}  // namespace

PluginHost::PluginHost(std::filesystem::path modulePath) : modulePath_(std::move(modulePath)) {}

// The two interface pointers share ownership of the plugin object with plugin_, so all three must
// go for the object to be destroyed.
PluginHost::~PluginHost() {
    settings_.reset();
    window_.reset();
    plugin_.reset();
    // The module's code runs the destructors above; only now may it go.
    platform::CloseModule(module_);
}

OpenOutcome PluginHost::OpenModule() {
    OpenOutcome outcome;
    // A handle from an earlier call is kept, so a retry after a failed symbol lookup only looks
    // the symbol up again.
    if (module_ == nullptr) {
        std::string error;
        module_ = platform::OpenModule(modulePath_, error);
        if (module_ == nullptr) {
            outcome.error = "cannot open " + modulePath_.string() + ": " + error;
            return outcome;
        }
    }
    // Points into the module's memory and is valid only while the module stays open.
    exports_ = static_cast<const BakkesMod::Plugin::PluginInfo*>(platform::FindSymbol(module_, kExportsSymbol));
    if (exports_ == nullptr) {
        outcome.error = modulePath_.string() + " exports no \"exports\" record";
        return outcome;
    }
    ModuleInfo info;
    info.apiVersion = exports_->apiBuildVersion;
    info.className = TextOrEmpty(exports_->className);
    info.pluginName = TextOrEmpty(exports_->pluginName);
    info.version = TextOrEmpty(exports_->pluginVersion);
    info.pluginType = exports_->pluginType;
    outcome.info = info;
    return outcome;
}

LoadOutcome PluginHost::Load(simhost::SimHost& host) {
    LoadOutcome outcome;
    // A second Load while a plugin is loaded changes nothing.
    if (plugin_) {
        outcome.kind = LoadOutcome::Kind::AlreadyLoaded;
        return outcome;
    }
    if (exports_ == nullptr || exports_->initializeFunc == nullptr) {
        outcome.kind = LoadOutcome::Kind::ModuleFailed;
        outcome.message = modulePath_.string() + ": the exports record has no plugin factory";
        return outcome;
    }
    try {
        // The factory returns an address, read as a pointer to a shared pointer inside the module;
        // copying it gives the host its own reference.
        const std::uintptr_t address = exports_->initializeFunc();
        const auto* modulePointer = reinterpret_cast<const BakkesMod::Plugin::PluginPointer*>(address);
        // A null address and an empty pointer both count as a module that gives no plugin.
        if (modulePointer == nullptr || !*modulePointer) {
            outcome.kind = LoadOutcome::Kind::ModuleFailed;
            outcome.message = modulePath_.string() + ": getPlugin gave no plugin";
            return outcome;
        }
        plugin_ = *modulePointer;
    } catch (...) {
        outcome.kind = LoadOutcome::Kind::ModuleFailed;
        outcome.message = modulePath_.string() + ": getPlugin raised: " + CurrentExceptionText();
        return outcome;
    }
    // The handles are set before onLoad so that the plugin can use them during onLoad.
    plugin_->hostConsole = host.Console();
    plugin_->hostGame = host.Game();
    try {
        plugin_->onLoad();
    } catch (...) {
        // A plugin whose load raised is not loaded: the host forgets it and whatever it
        // registered before raising.
        outcome.kind = LoadOutcome::Kind::Raised;
        outcome.message = CurrentExceptionText();
        host.ForgetCallbacks();
        Discard();
        return outcome;
    }
    // Cross-casts run only after a successful onLoad; either result may be null when the plugin
    // lacks that interface.
    settings_ = std::dynamic_pointer_cast<BakkesMod::Plugin::PluginSettingsWindow>(plugin_);
    window_ = std::dynamic_pointer_cast<BakkesMod::Plugin::PluginWindow>(plugin_);
    return outcome;
}

UnloadOutcome PluginHost::Unload(simhost::SimHost& host) {
    UnloadOutcome outcome;
    // With nothing loaded, the outcome reports unloaded = false and nothing else happens.
    if (!plugin_)
        return outcome;
    outcome.unloaded = true;
    try {
        plugin_->onUnload();
    } catch (...) {
        // A throwing onUnload is recorded, and the unload still goes on to forget callbacks and
        // discard.
        outcome.raised = CurrentExceptionText();
    }
    // The host stops calling an unloaded plugin's hooks and drawables.
    host.ForgetCallbacks();
    Discard();
    return outcome;
}

// The object survives deleteFunc because the host still holds its own copy; it goes only when
// plugin_ is reset last.
void PluginHost::Discard() {
    settings_.reset();
    window_.reset();
    if (exports_ != nullptr && exports_->deleteFunc != nullptr) {
        try {
            exports_->deleteFunc();
        } catch (...) {
            // deleteMe has nothing to report; the host's copy still goes below.
        }
    }
    plugin_.reset();
}

}  // namespace sim
