// The plugin object's life: the module's exports, construction, load and unload.

#include "Quillframe.h"

#include <cstring>
#include <new>
#include <system_error>

#include "Files.h"
#include "Log.h"

#if defined(_WIN32)
#define QUILLFRAME_EXPORT __declspec(dllexport)
#else
#define QUILLFRAME_EXPORT __attribute__((visibility("default")))
#endif

namespace fs = std::filesystem;

namespace {

// The module's one reference to the plugin; empty until getPlugin, emptied by deleteMe.
// Host threads call getPlugin and deleteMe one at a time.
BakkesMod::Plugin::PluginPointer modulePlugin;

constexpr const char* kPluginName = "Quillframe";

const char* const kDestroyedEvent = "Function TAGame.GameEvent_Soccar_TA.Destroyed";
const char* const kUpdateSortedIdsEvent = "Function TAGame.GFxData_Scoreboard_TA.UpdateSortedPlayerIDs";
const char* const kScoreboardSortEvent = "Function TAGame.GameEvent_Soccar_TA.ScoreboardSort";
const char* const kScoreboardStatsEvent = "Function TAGame.PRI_TA.GetScoreboardStats";
const char* const kOpenScoreboardEvent = "Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard";
const char* const kCloseScoreboardEvent = "Function TAGame.GFxData_GameEvent_TA.OnCloseScoreboard";

fs::path PluginFolder(const fs::path& dataFolder) { return dataFolder / "Quillframe"; }

std::uintptr_t GetPluginAddress();
void DeletePlugin();

}  // namespace

extern "C" {
QUILLFRAME_EXPORT std::uintptr_t getPlugin() { return GetPluginAddress(); }
QUILLFRAME_EXPORT void deleteMe() { DeletePlugin(); }

QUILLFRAME_EXPORT BakkesMod::Plugin::PluginInfo exports = {
    95, 0, __FILE__, kPluginName, kPluginName, "1.0.0.1158", 1, 0, &getPlugin, &deleteMe,
};
}

namespace {

std::uintptr_t GetPluginAddress() {
    if (!modulePlugin)
        modulePlugin = Quillframe::Create();
    return reinterpret_cast<std::uintptr_t>(&modulePlugin);
}

void DeletePlugin() { modulePlugin.reset(); }

}  // namespace

std::shared_ptr<Quillframe> Quillframe::Create() {
    // Every member not set by the constructor starts from zero, as the host expects.
    void* memory = ::operator new(sizeof(Quillframe));
    std::memset(memory, 0, sizeof(Quillframe));
    Quillframe* plugin = nullptr;
    try {
        plugin = new (memory) Quillframe();
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
    std::shared_ptr<Quillframe> owner(plugin, [](Quillframe* doomed) {
        doomed->~Quillframe();
        ::operator delete(doomed);
    });
    plugin->self = owner;
    return owner;
}

Quillframe::Quillframe() : settingsPath(PluginFolder(GameWrapper().GetDataFolder()) / "settings.json") {}

Quillframe::~Quillframe() {
    // The host unloads before releasing; a thread still running here means it did not.
    // Joining is the only way to leave no thread behind on our members.
    {
        std::lock_guard<std::mutex> lock(workMutex);
        stopRequested = true;
    }
    workSignal.notify_one();
    if (workerThread.joinable() && workerThread.get_id() != std::this_thread::get_id())
        workerThread.join();
    if (layoutThread.joinable() && layoutThread.get_id() != std::this_thread::get_id())
        layoutThread.join();
    if (workerThread.joinable())
        workerThread.detach();
    if (layoutThread.joinable())
        layoutThread.detach();
}

void Quillframe::onLoad() {
    // 1. Publish the console for every later log line.
    SetModuleConsole(hostConsole);
    // 2. Settings; a malformed file ends the load here.
    LoadSettings();
    // 3-5. The cache folder, created with its parents when missing.
    cacheFolder = PluginFolder(hostGame->GetDataFolder()) / "cache";
    if (!PathExists(cacheFolder))
        CreateFolders(cacheFolder);
    cacheIndexPath = cacheFolder / "cache.json";
    // 6. What an earlier run left in the index; a malformed file ends the load here.
    LoadCacheIndex();
    // 7. Hooks, in this order, then the drawable. Each captures only the plugin object.
    hostGame->HookEvent(kDestroyedEvent, [this](std::string) { ClearCache(); });
    hostGame->HookEventWithCallerPost(kUpdateSortedIdsEvent, [this](ActorWrapper caller, void*, std::string) {
        ReadSortedPlayerIds(caller);
        RebuildRoster();
    });
    hostGame->HookEventWithCaller(kScoreboardSortEvent, [this](ActorWrapper caller, void* params, std::string eventName) {
        OnScoreboardSort(caller, params, std::move(eventName));
    });
    hostGame->HookEventWithCaller(kScoreboardStatsEvent, [this](ActorWrapper, void*, std::string) { RebuildRoster(); });
    hostGame->HookEvent(kOpenScoreboardEvent, [this](std::string) { scoreboardOpen = true; });
    hostGame->HookEvent(kCloseScoreboardEvent, [this](std::string) { scoreboardOpen = false; });
    hostGame->HookEvent(kDestroyedEvent, [this](std::string) { ResetRoster(); });
    hostGame->RegisterDrawable([this](CanvasWrapper canvas) { DrawScoreboardPictures(canvas); });
    // 8-9. The download worker, then the one-shot layout fetch.
    workerThread = std::thread(&Quillframe::DownloadWorker, this);
    layoutThread = std::thread(&Quillframe::FetchScoreboardOffsets, this);
}

void Quillframe::onUnload() {
    // From here on, load steps still waiting in the host do nothing.
    unloaded = true;
    // 1. Ask the worker to stop once the queue is empty.
    {
        std::lock_guard<std::mutex> lock(workMutex);
        stopRequested = true;
    }
    workSignal.notify_one();
    // 2-3. Join both threads; join raises on a deadlock, and unload stops there.
    if (workerThread.joinable())
        workerThread.join();
    if (layoutThread.joinable())
        layoutThread.join();
    // 4. Nothing else touches the cache now.
    ClearCache();
}

std::string Quillframe::SettingsPanelName() { return kPluginName; }
std::string Quillframe::WindowMenuName() { return kPluginName; }
std::string Quillframe::WindowTitle() { return menuTitle; }
bool Quillframe::IsOverlayWindow() { return true; }
void Quillframe::WindowOpened() { windowOpen = true; }
void Quillframe::WindowClosed() { windowOpen = false; }
