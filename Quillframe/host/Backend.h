#pragma once
// The host side of the interface layer.
//
// Every wrapper in this folder is a thin value that forwards to the Backend of the
// process that loaded the module. The real game host, the simulated host and tests all
// implement this one interface; the plugin's logic only ever sees the wrappers.
//
// Threads: unless a method says otherwise, the host calls the plugin and accepts calls
// on its game thread only. Log, ExecuteCommand, Execute, IsUsingSteamVersion and
// GetDataFolder may be called from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostTypes.h"

class ActorWrapper;
class CanvasWrapper;
class GameWrapper;

namespace host {

using EventCallback = std::function<void(std::string eventName)>;
using CallerCallback = std::function<void(ActorWrapper caller, void* params, std::string eventName)>;
using DrawableCallback = std::function<void(CanvasWrapper canvas)>;
using ExecuteCallback = std::function<void(GameWrapper* game)>;

enum class HookTiming { Before, After };

class Backend {
public:
    virtual ~Backend() = default;

    // [Game]
    virtual std::filesystem::path GetDataFolder() = 0;  // any thread
    virtual void HookEvent(const std::string& eventName, EventCallback callback) = 0;
    virtual void HookEventWithCaller(const std::string& eventName, CallerCallback callback, HookTiming timing) = 0;
    virtual void RegisterDrawable(DrawableCallback callback) = 0;
    virtual void Execute(ExecuteCallback callback) = 0;  // any thread; runs later on the game thread
    virtual bool IsInOnlineGame() = 0;
    virtual Address GetOnlineGame() = 0;  // server object, 0 when there is none
    virtual Address GetMMRWrapper() = 0;
    virtual Vector2 GetScreenSize() = 0;
    virtual float GetInterfaceScale() = 0;
    virtual float GetDisplayScale() = 0;
    virtual std::string GetLocalUniqueIdString() = 0;
    virtual bool IsUsingEpicVersion() = 0;
    virtual bool IsUsingSteamVersion() = 0;  // any thread

    // [Console] any thread
    virtual void Log(const std::string& line) = 0;
    virtual void ExecuteCommand(const std::string& command, bool log) = 0;

    // [Canvas] only inside a drawable callback, on the canvas it was handed
    virtual void CanvasSetPosition(Handle canvas, Vector2F position) = 0;
    virtual void CanvasSetColor(Handle canvas, LinearColor color) = 0;
    virtual void CanvasDrawTexture(Handle canvas, Handle image, float scale) = 0;

    // [Images] reference counted: CreateImage returns one reference.
    virtual Handle CreateImage(const std::string& path, bool canvasLoad, bool renderLoad) = 0;
    virtual void RetainImage(Handle image) = 0;
    virtual void ReleaseImage(Handle image) = 0;  // any thread
    virtual bool LoadImageForCanvas(Handle image) = 0;
    virtual bool IsImageLoadedForCanvas(Handle image) = 0;

    // [Game objects]
    virtual bool IsLiveObject(Address object) = 0;
    virtual unsigned char GetTeamNum2(Address actor) = 0;
    virtual bool IsSpectator(Address pri) = 0;
    virtual int GetMatchScore(Address pri) = 0;
    virtual std::string GetPlayerName(Address pri) = 0;
    virtual unsigned long GetbBot(Address pri) = 0;
    virtual std::string GetUniqueIdString(Address pri) = 0;
    virtual unsigned long GetbMatchEnded(Address server) = 0;
    virtual int GetCurrentPlaylist(Address mmr) = 0;

    // [Platform] What a desktop offers the plugin where the module is not on Windows.
    // Windows builds call the operating system directly instead.
    virtual std::vector<Handle> EnumerateTopLevelWindows() = 0;  // in enumeration order
    virtual std::string GetWindowTitle(Handle window) = 0;
    virtual void MinimizeWindow(Handle window) = 0;
    virtual std::optional<std::string> ShowOpenFileDialog() = 0;  // empty when cancelled
    virtual void OpenWebAddress(const std::string& address) = 0;  // any thread
};

// The backend of the process that loaded the module. The host exports the C function
// "QuillframeHostBackend" (see kBackendSymbol); the module looks it up once, the way a
// module resolves what its host exports. Aborts with a message when the host has none.
Backend& GetBackend();

using BackendEntry = Backend* (*)();
inline constexpr const char* kBackendSymbol = "QuillframeHostBackend";

}  // namespace host

#if defined(_WIN32)
#define QUILLFRAME_HOST_EXPORT extern "C" __declspec(dllexport)
#else
#define QUILLFRAME_HOST_EXPORT extern "C" __attribute__((visibility("default")))
#endif
