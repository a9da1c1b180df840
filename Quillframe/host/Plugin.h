#pragma once
// The three interfaces a plugin implements for the host, and the record a module
// exports so that the host can find its factory. Slot order is part of the contract:
// add nothing and reorder nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Wrappers.h"

namespace BakkesMod::Plugin {

class BakkesModPlugin {
public:
    std::shared_ptr<CVarManagerWrapper> hostConsole;  // handed over by the host before onLoad
    std::shared_ptr<GameWrapper> hostGame;            // handed over by the host before onLoad

    virtual void onLoad() = 0;
    virtual void onUnload() = 0;

protected:
    ~BakkesModPlugin() = default;  // destroyed through the owning shared_ptr only
};

class PluginSettingsWindow {
public:
    virtual ~PluginSettingsWindow() = default;
    virtual void DrawSettingsPanel() = 0;
    virtual std::string SettingsPanelName() = 0;
    virtual void AttachGuiContext(std::uintptr_t context) = 0;  // an ImGuiContext*
};

class PluginWindow {
public:
    virtual void DrawWindow() = 0;
    virtual std::string WindowMenuName() = 0;
    virtual std::string WindowTitle() = 0;
    virtual void AttachGuiContext(std::uintptr_t context) = 0;  // an ImGuiContext*
    virtual bool WantsInputBlocked() = 0;
    virtual bool IsOverlayWindow() = 0;
    virtual void WindowOpened() = 0;
    virtual void WindowClosed() = 0;

protected:
    ~PluginWindow() = default;
};

// What the host reads from a module's "exports" symbol: 64 bytes, fixed offsets.
struct PluginInfo {
    std::int32_t apiBuildVersion;
    std::int32_t filler0;
    const char* fileName;
    const char* className;
    const char* pluginName;
    const char* pluginVersion;
    std::int32_t pluginType;
    std::int32_t filler1;
    std::uintptr_t (*initializeFunc)();  // returns the address of the module's std::shared_ptr<BakkesModPlugin>
    void (*deleteFunc)();
};

static_assert(sizeof(PluginInfo) == 64);
static_assert(offsetof(PluginInfo, apiBuildVersion) == 0);
static_assert(offsetof(PluginInfo, fileName) == 8);
static_assert(offsetof(PluginInfo, className) == 16);
static_assert(offsetof(PluginInfo, pluginName) == 24);
static_assert(offsetof(PluginInfo, pluginVersion) == 32);
static_assert(offsetof(PluginInfo, pluginType) == 40);
static_assert(offsetof(PluginInfo, initializeFunc) == 48);
static_assert(offsetof(PluginInfo, deleteFunc) == 56);

using PluginPointer = std::shared_ptr<BakkesModPlugin>;

}  // namespace BakkesMod::Plugin
