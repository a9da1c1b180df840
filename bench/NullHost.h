#pragma once
// A host that does nothing, for timing the plugin's own work.
//
// Canvas calls return at once, every image answers "loaded" without reading its file,
// hooks are dropped and the game-object getters answer fixed values. What a benchmark
// needs of a game loop is kept: the drawable the plugin registers, and the queue of
// Execute callbacks, which the bench's own game thread runs one at a time so that each
// load step can be timed.
//
// Threads: the thread that constructs the NullHost plays the game thread. Execute,
// ReleaseImage and Log may be called from any thread; everything else from the game
// thread. One NullHost per process; QuillframeHostBackend returns it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/Backend.h"
#include "host/Wrappers.h"

namespace bench {

class NullHost final : public host::Backend {
public:
    // The process's NullHost, made on first use with its data folder under a fresh
    // temporary folder laid out as .../bakkesmod/data, as the plugin expects.
    static NullHost& Get();
    ~NullHost() override;  // removes the temporary folder
    NullHost(const NullHost&) = delete;
    NullHost& operator=(const NullHost&) = delete;

    std::shared_ptr<GameWrapper> Game() const { return game_; }
    std::shared_ptr<CVarManagerWrapper> Console() const { return console_; }
    const std::filesystem::path& Root() const { return root_; }
    const host::DrawableCallback& Drawable() const { return drawable_; }  // empty until registered

    // [Game loop] game thread.
    // Waits up to `timeout` for a queued Execute callback and hands over the oldest one,
    // for the caller to run (and time) with GamePointer(); empty when none came.
    host::ExecuteCallback TakeExecute(std::chrono::microseconds timeout);
    GameWrapper* GamePointer() const { return game_.get(); }
    std::size_t PendingExecutes() const;
    void DropExecutes();  // forgets queued callbacks (between runs, after an unload)

    std::size_t LogLines() const { return logLines_.load(std::memory_order_relaxed); }
    // Downloads the worker started (its "Downloading image for" lines), any thread.
    std::size_t DownloadsStarted() const { return downloads_.load(std::memory_order_relaxed); }
    std::size_t Textures() const { return textures_; }  // DrawTexture calls since the last reset
    void ResetTextures() { textures_ = 0; }

    // [host::Backend]
    std::filesystem::path GetDataFolder() override { return dataFolder_; }
    void HookEvent(const std::string&, host::EventCallback) override {}
    void HookEventWithCaller(const std::string&, host::CallerCallback, host::HookTiming) override {}
    void RegisterDrawable(host::DrawableCallback callback) override { drawable_ = std::move(callback); }
    void Execute(host::ExecuteCallback callback) override;
    bool IsInOnlineGame() override { return true; }
    host::Address GetOnlineGame() override { return kServer; }
    host::Address GetMMRWrapper() override { return kMmr; }
    Vector2 GetScreenSize() override { return Vector2{1920, 1080}; }
    float GetInterfaceScale() override { return 1.0f; }
    float GetDisplayScale() override { return 1.0f; }
    std::string GetLocalUniqueIdString() override { return "Epic|0123456789abcdef|0"; }
    bool IsUsingEpicVersion() override { return true; }
    bool IsUsingSteamVersion() override { return false; }
    void Log(const std::string& line) override;
    void ExecuteCommand(const std::string&, bool) override {}
    void CanvasSetPosition(host::Handle, Vector2F) override {}
    void CanvasSetColor(host::Handle, LinearColor) override {}
    void CanvasDrawTexture(host::Handle, host::Handle, float) override { ++textures_; }
    host::Handle CreateImage(const std::string&, bool, bool) override;
    void RetainImage(host::Handle) override {}
    void ReleaseImage(host::Handle) override {}
    bool LoadImageForCanvas(host::Handle) override { return true; }
    bool IsImageLoadedForCanvas(host::Handle) override { return true; }
    bool IsLiveObject(host::Address object) override { return object != 0; }
    unsigned char GetTeamNum2(host::Address) override { return 0; }
    bool IsSpectator(host::Address) override { return false; }
    int GetMatchScore(host::Address) override { return 0; }
    std::string GetPlayerName(host::Address) override { return {}; }
    unsigned long GetbBot(host::Address) override { return 0; }
    std::string GetUniqueIdString(host::Address) override { return {}; }
    unsigned long GetbMatchEnded(host::Address) override { return 0; }
    int GetCurrentPlaylist(host::Address) override { return 6; }
    std::vector<host::Handle> EnumerateTopLevelWindows() override { return {}; }
    std::string GetWindowTitle(host::Handle) override { return {}; }
    void MinimizeWindow(host::Handle) override {}
    std::optional<std::string> ShowOpenFileDialog() override { return std::nullopt; }
    void OpenWebAddress(const std::string&) override {}

private:
    NullHost();

    static constexpr host::Address kServer = 0x5E5E0000;
    static constexpr host::Address kMmr = 0x33300000;

    std::filesystem::path root_;
    std::filesystem::path dataFolder_;
    std::shared_ptr<GameWrapper> game_;
    std::shared_ptr<CVarManagerWrapper> console_;
    host::DrawableCallback drawable_;        // game thread
    host::Handle nextImage_ = 0x1000;        // game thread
    std::size_t textures_ = 0;               // game thread
    std::atomic<std::size_t> logLines_{0};
    std::atomic<std::size_t> downloads_{0};

    mutable std::mutex executeMutex_;
    std::condition_variable executeSignal_;
    std::deque<host::ExecuteCallback> executes_;
};

}  // namespace bench
