#pragma once
// A simulated game host: a complete host::Backend that tests and the command-line
// simulator drive frame by frame, in place of the real game.
//
// Threads
// -------
// The DRIVER thread (the thread that constructed the SimHost: a test or the simulator)
// plays the game thread. Every driving method below (RunFrame, RunPendingExecutes,
// WaitForExecutes, RunFor, Fire*, OpenScoreboard, ...) and State() belong to it; hook,
// drawable and Execute callbacks run on it, synchronously.
// The Backend methods that the interface allows from any thread (Log, ExecuteCommand,
// Execute, IsUsingSteamVersion, GetDataFolder, ReleaseImage, OpenWebAddress) are
// thread-safe here; the recorders (Logs(), Commands(), Images, ...) are thread-safe too.
//
// HostState is the driver's to change through State(). Other threads never read it
// directly: IsUsingSteamVersion off the driver thread answers from a snapshot that the
// SimHost refreshes on every driving call and every Backend call made on the driver
// thread (and on PublishState()).
//
// Observer
// --------
// SetObserver's callback is called ONLY ON THE DRIVER THREAD and never while a SimHost
// lock is held, one event at a time, in the order the events happened (each event gets a
// sequence number under a lock at the moment it happens, on whatever thread). Events
// raised on the driver thread are delivered before the call that raised them returns;
// events raised on other threads (log lines, commands, addresses from a worker) wait in
// a queue until the driver's next SimHost call (any driving method, any Backend call on
// the driver thread) or FlushEvents(). The observer may call back into the SimHost.
//
// Game objects
// ------------
// Players are built from PlayerDesc values as simulated objects at stable addresses that
// stay valid for the SimHost's lifetime (the same description gives the same object).
// Object getters look addresses up in a registry and never dereference an address the
// SimHost did not hand out; reading an unknown, dead or wrong-kind object returns a
// default value and is counted in BadObjectReads().
//
// Only one SimHost may exist at a time in a process: while it lives it is what the
// exported C function QuillframeHostBackend() returns. An executable that links
// quillframe_simhost exports that symbol automatically (see simhost/CMakeLists.txt).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/Backend.h"
#include "host/HostTypes.h"
#include "host/Wrappers.h"

namespace simhost {

// What the simulated game reports. Change it through SimHost::State() on the driver thread.
struct HostState {
    bool epic = true;                               // IsUsingEpicVersion
    bool steam = false;                             // IsUsingSteamVersion
    std::string localId = "Epic|0123456789abcdef|0";  // local player's unique-id text
    Vector2 screen{1920, 1080};
    float interfaceScale = 1.0f;
    float displayScale = 1.0f;
    int playlist = 6;                               // GetCurrentPlaylist
    bool online = true;                             // IsInOnlineGame
    bool server = true;                             // GetOnlineGame returns a live server object
    bool matchEnded = false;                        // GetbMatchEnded
    std::vector<std::string> windows;               // top-level window titles, enumeration order
    std::optional<std::string> pickFile;            // open-file dialog's answer; nullopt = cancelled
};

// A player as plain data; SimHost::Player turns it into a simulated game object.
struct PlayerDesc {
    std::string name;
    std::string id;  // unique-id text, e.g. "Steam|76561198000000000|0"
    int team = 0;    // 0..255 (GetTeamNum2)
    int score = 0;
    bool bot = false;
    bool spectator = false;
    bool valid = true;  // false: an object whose ActorWrapper converts to false
};

enum class HookKind { Plain, Caller, CallerPost };  // HookEvent / HookEventWithCaller / ...Post

struct HookRegistration {
    std::string event;
    HookKind kind = HookKind::Plain;
};

// Decoded RGBA pixels (4 bytes a pixel, rows top to bottom).
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

struct ImageInfo {
    std::string path;
    int refs = 0;
    bool loaded = false;
    std::shared_ptr<const DecodedImage> pixels;  // null unless loaded
};

// One canvas call of a frame. color and position are the canvas state after the call,
// so a Texture call also says where and in which colour it was drawn.
struct DrawCall {
    enum class Kind { Color, Position, Texture };
    Kind kind = Kind::Color;
    LinearColor color;
    Vector2F position;
    // Texture only:
    host::Handle image = 0;
    std::string imagePath;
    float scale = 0.0f;
    bool imageLoaded = false;                    // false: the real host draws nothing
    std::shared_ptr<const DecodedImage> pixels;  // kept alive for renderers; null unless loaded
};

struct Command {
    std::string text;
    bool log = false;
};

// What the observer is told, in the order it happened.
struct Event {
    enum class Kind { HookRegistered, DrawableRegistered, Log, Command, WindowMinimized, DialogShown, AddressOpened };
    Kind kind = Kind::Log;
    std::uint64_t sequence = 0;  // 1, 2, 3, ... in order of occurrence
    // HookRegistered: event name; Log: the line; Command: the command; WindowMinimized:
    // the window title; AddressOpened: the address; DialogShown: the answer ("" if cancelled).
    std::string text;
    HookKind hook = HookKind::Plain;      // HookRegistered
    bool log = false;                     // Command: its log flag
    bool cancelled = false;               // DialogShown: the dialog was cancelled
    bool fromDriverThread = true;
};

const char* ToString(Event::Kind kind);  // "hook", "drawable", "log", "command", "minimize", "dialog", "open"
const char* ToString(HookKind kind);     // "plain", "caller", "callerPost"

// Event names the driving methods fire.
inline constexpr const char* kSortEvent = "Function TAGame.GameEvent_Soccar_TA.ScoreboardSort";
inline constexpr const char* kSortedIdsEvent = "Function TAGame.GFxData_Scoreboard_TA.UpdateSortedPlayerIDs";
inline constexpr const char* kStatsEvent = "Function TAGame.PRI_TA.GetScoreboardStats";
inline constexpr const char* kOpenScoreboardEvent = "Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard";
inline constexpr const char* kCloseScoreboardEvent = "Function TAGame.GFxData_GameEvent_TA.OnCloseScoreboard";
inline constexpr const char* kDestroyedEvent = "Function TAGame.GameEvent_Soccar_TA.Destroyed";

// Byte offset, from the scoreboard data object's address, of its pointer to the sorted
// player-id text (zero-terminated UTF-16).
inline constexpr std::size_t kSortedIdsOffset = 0xB0;

class SimHost final : public host::Backend {
public:
    // dataFolder: what GetDataFolder returns (created if missing). Throws
    // std::logic_error if another SimHost is alive in this process.
    explicit SimHost(std::filesystem::path dataFolder);
    ~SimHost() override;
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    static SimHost* Current();  // the live SimHost, nullptr when none

    // ---- Driver: state -------------------------------------------------------------
    HostState& State();   // driver thread only
    void PublishState();  // refresh the snapshot other threads read (done implicitly on every driver call)

    // Wrappers to hand to a plugin (hostGame / hostConsole); Execute callbacks receive Game().get().
    std::shared_ptr<GameWrapper> Game() const { return game_; }
    std::shared_ptr<CVarManagerWrapper> Console() const { return console_; }

    // ---- Driver: game thread ---------------------------------------------------------
    // Runs the Execute callbacks queued at its start, then every drawable with a fresh
    // canvas; returns the canvas calls in order. Counts the frame.
    std::vector<DrawCall> RunFrame();
    std::uint64_t Frames() const;
    std::size_t RunPendingExecutes();  // runs the callbacks queued now; returns how many ran
    // Waits until at least one Execute callback is queued (or timeout), then runs what is
    // queued. True when something ran.
    bool WaitForExecutes(std::chrono::milliseconds timeout);
    std::size_t RunFor(std::chrono::milliseconds duration);  // runs callbacks as they arrive until time passes
    std::size_t PendingExecutes() const;

    // ---- Driver: hooks ----------------------------------------------------------------
    // Fires `event`: timing Before runs the Plain and Caller hooks, After the CallerPost
    // hooks, each in registration order. Returns how many callbacks ran.
    std::size_t Fire(const std::string& event, host::HookTiming timing, host::Address caller = 0, void* params = nullptr);
    // ScoreboardSort (Before) with a parameter block whose first two 8-byte members are
    // the addresses of the two players' objects; caller is the game event (server) object.
    std::size_t FireSort(const PlayerDesc& a, const PlayerDesc& b);
    std::size_t FireSortNull();  // ScoreboardSort (Before) with a null parameter block
    // UpdateSortedPlayerIDs (After), caller = the scoreboard data object, whose pointer at
    // kSortedIdsOffset is the UTF-16 form of `text` (UTF-8 in), or null for nullopt.
    std::size_t FireSortedIds(std::optional<std::string> text);
    std::size_t FireStats();  // GetScoreboardStats (Before), caller = a player object
    std::size_t FireStats(const PlayerDesc& player);
    std::size_t OpenScoreboard();   // OnOpenScoreboard (Before)
    std::size_t CloseScoreboard();  // OnCloseScoreboard (Before)
    std::size_t MatchDestroyed();   // GameEvent_Soccar_TA.Destroyed (Before), caller = server object
    std::vector<HookRegistration> Hooks() const;  // registrations in order
    // Drops every hook and drawable, as a host does when it unloads the plugin that
    // registered them. Queued Execute callbacks stay: a plugin must cope with those
    // running after its unload. Not from inside a callback.
    void ForgetCallbacks();
    std::size_t HookCount(const std::string& event) const;

    // ---- Driver: game objects ---------------------------------------------------------
    host::Address Player(const PlayerDesc& desc);  // same description, same object
    host::Address ServerObject() const;            // the game event / server object (live)
    host::Address MmrObject() const;
    host::Address ScoreboardDataObject() const;
    std::size_t BadObjectReads() const;  // getter calls on unknown, dead or wrong-kind objects

    // ---- Recorders (thread-safe) --------------------------------------------------------
    std::vector<std::string> Logs() const;
    std::vector<Command> Commands() const;
    std::vector<std::string> MinimizedWindows() const;
    std::size_t DialogsShown() const;
    std::vector<std::string> OpenedAddresses() const;
    std::size_t DrawableCount() const;
    std::size_t LiveImages() const;                       // images with a reference left
    std::optional<ImageInfo> Image(host::Handle image) const;  // nullopt once released
    std::size_t CanvasMisuses() const;  // canvas calls outside the current frame's canvas
    std::size_t ImageMisuses() const;   // retain/release/load of unknown image handles
    // Calls to game-thread-only Backend methods made from another thread (a plugin bug).
    std::size_t ThreadViolations() const;

    // ---- Observer -------------------------------------------------------------------------
    // See the header comment for threading. Pass nullptr to remove.
    void SetObserver(std::function<void(const Event&)> observer);
    void FlushEvents();  // driver thread: deliver events queued by other threads now

    // ---- host::Backend ---------------------------------------------------------------------
    std::filesystem::path GetDataFolder() override;
    void HookEvent(const std::string& eventName, host::EventCallback callback) override;
    void HookEventWithCaller(const std::string& eventName, host::CallerCallback callback, host::HookTiming timing) override;
    void RegisterDrawable(host::DrawableCallback callback) override;
    void Execute(host::ExecuteCallback callback) override;
    bool IsInOnlineGame() override;
    host::Address GetOnlineGame() override;
    host::Address GetMMRWrapper() override;
    Vector2 GetScreenSize() override;
    float GetInterfaceScale() override;
    float GetDisplayScale() override;
    std::string GetLocalUniqueIdString() override;
    bool IsUsingEpicVersion() override;
    bool IsUsingSteamVersion() override;
    void Log(const std::string& line) override;
    void ExecuteCommand(const std::string& command, bool log) override;
    void CanvasSetPosition(host::Handle canvas, Vector2F position) override;
    void CanvasSetColor(host::Handle canvas, LinearColor color) override;
    void CanvasDrawTexture(host::Handle canvas, host::Handle image, float scale) override;
    host::Handle CreateImage(const std::string& path, bool canvasLoad, bool renderLoad) override;
    void RetainImage(host::Handle image) override;
    void ReleaseImage(host::Handle image) override;
    bool LoadImageForCanvas(host::Handle image) override;
    bool IsImageLoadedForCanvas(host::Handle image) override;
    bool IsLiveObject(host::Address object) override;
    unsigned char GetTeamNum2(host::Address actor) override;
    bool IsSpectator(host::Address pri) override;
    int GetMatchScore(host::Address pri) override;
    std::string GetPlayerName(host::Address pri) override;
    unsigned long GetbBot(host::Address pri) override;
    std::string GetUniqueIdString(host::Address pri) override;
    unsigned long GetbMatchEnded(host::Address server) override;
    int GetCurrentPlaylist(host::Address mmr) override;
    std::vector<host::Handle> EnumerateTopLevelWindows() override;
    std::string GetWindowTitle(host::Handle window) override;
    void MinimizeWindow(host::Handle window) override;
    std::optional<std::string> ShowOpenFileDialog() override;
    void OpenWebAddress(const std::string& address) override;

private:
    struct Hook;
    struct Object;
    struct ImageEntry;

    bool OnDriver() const { return std::this_thread::get_id() == driver_; }
    void DriverCall();      // on driver-thread entry: publish state, deliver queued events
    void GameThreadCall();  // game-thread-only Backend method: DriverCall, or count a violation
    void Emit(Event event, const std::function<void()>& record = {});
    void Deliver();
    host::Address AddObject(std::unique_ptr<Object> object);
    const Object* Find(host::Address address, int kinds);  // nullptr (and a bad read) unless live and of a kind
    std::size_t RunExecutes(std::size_t limit);

    const std::filesystem::path dataFolder_;
    const std::thread::id driver_;
    HostState state_;  // driver thread only
    std::atomic<bool> publishedSteam_{false};
    std::shared_ptr<GameWrapper> game_;
    std::shared_ptr<CVarManagerWrapper> console_;
    std::atomic<std::size_t> threadViolations_{0};

    // Hooks and drawables (registered on the driver thread; guarded all the same).
    mutable std::mutex hooksMutex_;
    std::vector<Hook> hooks_;
    std::vector<host::DrawableCallback> drawables_;

    // Execute queue.
    mutable std::mutex executeMutex_;
    std::condition_variable executeCv_;
    std::deque<host::ExecuteCallback> executes_;

    // Frames and canvas (driver thread only).
    std::atomic<std::uint64_t> frames_{0};
    host::Handle canvas_ = 0;  // the current canvas while drawables run, else 0
    std::vector<DrawCall>* calls_ = nullptr;
    LinearColor canvasColor_;
    Vector2F canvasPosition_;
    std::atomic<std::size_t> canvasMisuses_{0};

    // Game objects; they live as long as the SimHost.
    mutable std::mutex objectsMutex_;
    std::map<host::Address, std::unique_ptr<Object>> objects_;
    std::map<std::string, host::Address> playersByKey_;
    host::Address server_ = 0;
    host::Address mmr_ = 0;
    host::Address scoreboard_ = 0;       // GFxData_Scoreboard_TA, holds the sorted-id text pointer
    host::Address gameEventData_ = 0;    // GFxData_GameEvent_TA
    std::unique_ptr<char16_t[]> sortedIdsText_;  // the text the scoreboard object points at
    std::atomic<std::size_t> badReads_{0};

    // Images.
    mutable std::mutex imagesMutex_;
    std::map<host::Handle, ImageEntry> images_;
    host::Handle nextImage_ = 0x1000;
    std::atomic<std::size_t> imageMisuses_{0};

    // Recorders and the observer's queue, under one lock so that both see one order.
    mutable std::mutex recordMutex_;
    std::vector<std::string> logs_;
    std::vector<Command> commands_;
    std::vector<std::string> minimized_;
    std::size_t dialogs_ = 0;
    std::vector<std::string> opened_;
    bool observing_ = false;  // an observer is set
    std::deque<Event> events_;
    std::uint64_t sequence_ = 0;
    std::function<void(const Event&)> observer_;  // driver thread only
    bool delivering_ = false;                     // driver thread only
};

}  // namespace simhost
