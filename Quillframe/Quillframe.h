#pragma once
// The plugin object: one per module, created by getPlugin, loaded and unloaded by the
// host. Its operations live in the folder of their subsystem:
//   players/   roster hooks and ordering          overlay/   layout parameters, drawable
//   pictures/  downloads, image store, cache      settings/  settings file, panel, upload
//
// Threads: the game thread runs hooks, the drawable and Execute callbacks; workerThread
// runs the downloads; layoutThread fetches the layout once; the host's GUI thread draws
// the settings panel. Each member says who touches it and under which lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/Plugin.h"
#include "players/Pri.h"

class Quillframe final : public BakkesMod::Plugin::BakkesModPlugin,
                         public BakkesMod::Plugin::PluginSettingsWindow,
                         public BakkesMod::Plugin::PluginWindow {
public:
    using Pri = players::Pri;

    // Builds a zero-filled, constructed object owned by a shared_ptr that destroys it as
    // a Quillframe. getPlugin uses this; so do tests that want an object of their own.
    static std::shared_ptr<Quillframe> Create();

    Quillframe();
    ~Quillframe() override;
    Quillframe(const Quillframe&) = delete;
    Quillframe& operator=(const Quillframe&) = delete;

    // [BakkesModPlugin] called by the host, once each.
    void onLoad() override;
    void onUnload() override;

    // [PluginSettingsWindow] and [PluginWindow]: the host's GUI thread.
    void DrawSettingsPanel() override;
    std::string SettingsPanelName() override;
    void AttachGuiContext(std::uintptr_t context) override;
    void DrawWindow() override;
    std::string WindowMenuName() override;
    std::string WindowTitle() override;
    bool WantsInputBlocked() override;
    bool IsOverlayWindow() override;
    void WindowOpened() override;
    void WindowClosed() override;

    // [Roster] game thread only (hook callbacks).
    void OnScoreboardSort(ActorWrapper caller, void* params, std::string eventName);
    void ReadSortedPlayerIds(ActorWrapper caller);
    void RebuildRoster();
    bool ComparePlayers(Pri a, Pri b) const;
    void ResetRoster();

    // [Overlay] game thread only (the drawable).
    void DrawScoreboardPictures(CanvasWrapper canvas);

    // [Pictures]
    std::shared_ptr<ImageWrapper> GetPlayerImage(const Pri& record);  // game thread; takes cacheMutex, then workMutex
    void DownloadWorker();                                      // body of workerThread
    void LoadCacheIndex();                                      // load only, before the worker starts
    void SaveCacheIndex();                                      // caller holds cacheMutex
    void ClearCache();                                          // game thread or unload, never the worker

    // [Settings]
    void LoadSettings();  // load only
    void SaveSettings();  // GUI thread

private:
    friend struct QuillframeTestAccess;

    void FetchScoreboardOffsets();                                       // body of layoutThread
    // workerThread only. True once the picture's store step is queued on the game thread;
    // the record then stays pending until that step has run.
    bool DownloadAndCacheImage(Pri record);
    void StorePicture(const Pri& record, const std::filesystem::path&);  // game thread (Execute); takes cacheMutex, then workMutex
    void UpdatePlayerProfilePicture(std::shared_ptr<GameWrapper> game, std::string imageFilePath);  // GUI thread

public:
    // [Layout parameters] written by layoutThread, read each frame by the game thread as
    // whole 32-bit values (relaxed atomics). 0 until the fetch starts.
    std::atomic<float> scoreboardLeft{0.0f};
    std::atomic<float> blueBottom{0.0f};
    std::atomic<float> orangeTop{0.0f};
    std::atomic<float> bannerDistance{0.0f};
    std::atomic<float> imageWidth{0.0f};
    std::atomic<float> imageHeight{0.0f};
    std::atomic<float> centerX{0.0f};
    std::atomic<float> centerY{0.0f};
    std::atomic<float> scoreboardHeight{0.0f};
    std::atomic<float> scoreboardWidth{0.0f};
    std::atomic<float> imbalanceShift{0.0f};
    std::atomic<float> mutatorSize{0.0f};
    std::atomic<float> skipTickShift{0.0f};
    std::atomic<float> yOffcenterOffset{0.0f};

    // [Settings flags] written by load and the GUI thread, read by workerThread.
    std::atomic<bool> showEpic{true};
    std::atomic<bool> showSteam{true};
    std::atomic<bool> showPSN{true};
    std::atomic<bool> showXbox{true};
    std::atomic<bool> showSwitch{true};

    // [Roster, first part] game thread only.
    std::set<std::string> noTeamKeys;                 // player keys, within one rebuild
    std::string sortedPlayerIds;                      // the game's sorted player-id text, 8-bit
    std::vector<std::pair<Pri, Pri>> sortPairs;       // comparisons of the current batch

    std::filesystem::path settingsPath;  // set by the constructor, then read-only

    // [Roster, second part] game thread only.
    std::unordered_map<std::string, std::int32_t> lastTeams;  // player key -> last team 0 or 1
    std::vector<Pri> roster;                                  // scoreboard order, both teams
    std::int32_t blueCount = 0;
    std::int32_t orangeCount = 0;
    bool sortPending = false;
    bool scoreboardOpen = false;

    // [Overlay colours] never changed after construction.
    LinearColor blueColor{255.0f, 255.0f, 255.0f, 255.0f};
    LinearColor orangeColor{255.0f, 255.0f, 255.0f, 255.0f};

    // [Image store] guarded by cacheMutex.
    std::unordered_map<std::string, std::shared_ptr<ImageWrapper>> imageStore;  // idString -> image
    std::mutex cacheMutex;  // guards imageStore and cacheIndex; taken before workMutex

    // [Cache locations] set by load, then read-only.
    std::filesystem::path cacheFolder;
    std::filesystem::path cacheIndexPath;

    // [Cache index] guarded by cacheMutex after load.
    std::unordered_map<std::string, std::int64_t> cacheIndex;  // idString -> lastCached (Unix seconds)

    // [Download work] guarded by workMutex.
    std::deque<Pri> downloadQueue;
    std::set<Pri> pendingDownloads;  // ordered by name: one record per display name
    std::mutex workMutex;
    std::condition_variable workSignal;  // the worker waits here; woken per queued record and at stop
    bool stopRequested = false;

    // [Threads] declared after every member they use, so they go first at destruction.
    std::thread workerThread;
    std::thread layoutThread;

    // [Window state] GUI thread only.
    bool windowOpen = false;
    std::string menuTitle = "Quillframe";

private:
    // Load steps handed to the host may run after unload or after the object is gone:
    // they hold this weak reference and check `unloaded` before touching anything.
    std::weak_ptr<Quillframe> self;
    std::atomic<bool> unloaded{false};
};
