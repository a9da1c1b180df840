/*
 * Acts as the single in-process host backend that the exported QuillframeHostBackend hands to a
 * module, and lets a test drive it. The thread that constructs it is the driver, playing the game
 * thread. Game-thread calls from any other thread still run but are counted as violations. The
 * driver fires hook events through Fire, runs queued Execute callbacks, and runs frames that give
 * each registered drawable a fresh canvas whose calls are recorded as DrawCalls. Module calls read
 * fake objects by address, create images decoded with stb_image, and emit events that are numbered
 * under one lock and handed to the observer only on the driver thread.
 */
#include "SimHost.h"

#include <stb_image.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace simhost {
namespace {

// The one SimHost alive in this process. The constructor claims it with a compare-exchange, and
// the destructor clears it only if it still points at that host.
std::atomic<SimHost*> g_current{nullptr};

// Canvas handles are built from this base in RunFrame, so a live canvas handle is never 0. Window
// handles are this second base plus an index into state_.windows.
constexpr host::Handle kCanvasBase = 0xCA0000000000ULL;
constexpr host::Handle kWindowBase = 0x5000;

// The scoreboard data object as the plugin reads it: a pointer to the sorted-id text at
// a fixed offset from the object's address.
struct ScoreboardData {
    // Padding sized so that sortedPlayerIds falls exactly at kSortedIdsOffset, the offset the
    // plugin reads from; the static_assert below pins it at 0xB0.
    unsigned char head[kSortedIdsOffset] = {};
    const char16_t* sortedPlayerIds = nullptr;
    unsigned char tail[0x40] = {};
};
// The fixed offsets in these structs only hold with 8-byte pointers.
static_assert(sizeof(void*) == 8, "the simulated object layouts assume 64-bit addresses");
static_assert(offsetof(ScoreboardData, sortedPlayerIds) == 0xB0, "sorted-id text pointer must sit at 0xB0");

// ScoreboardSort's parameter block: two player objects, then the result.
struct SortParams {
    // The plugin finds the two player addresses at offsets 0 and 8 of the params pointer a sort
    // hook receives; result comes after them.
    host::Address a = 0;
    host::Address b = 0;
    std::int32_t result = 0;
};
static_assert(offsetof(SortParams, a) == 0 && offsetof(SortParams, b) == 8);

// The kinds are distinct bits so that Find can accept a mask of several kinds, such as kPlayer |
// kServer.
enum ObjectKind : int { kPlayer = 1, kServer = 2, kMmr = 4, kScoreboard = 8, kGameEventData = 16 };

// UTF-8 in, UTF-16 out; malformed input becomes U+FFFD.
std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        const unsigned char c = byte(i);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        // ASCII passes through unchanged. Only lead bytes 0xC2 to 0xF4 can start a multi-byte
        // sequence; stray continuation bytes, the overlong leads 0xC0 and 0xC1, and 0xF5 and above
        // fall through as one U+FFFD.
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            // The lead byte sets the sequence length, and its mask keeps only the payload bits: 5
            // bits for two bytes, 4 for three, 3 for four.
            len = c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4);
            char32_t value = c & (len == 2 ? 0x1Fu : (len == 3 ? 0x0Fu : 0x07u));
            // A sequence cut off by the end of the text fails without reading past n.
            bool ok = i + len <= n;
            for (std::size_t k = 1; ok && k < len; ++k) {
                if ((byte(i + k) & 0xC0u) != 0x80u)
                    ok = false;
                else
                    value = (value << 6) | (byte(i + k) & 0x3Fu);
            }
            // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, E0
            // 80 80 decodes to 0, which is below the 0x800 minimum for three bytes, so it becomes
            // U+FFFD.
            const char32_t minimum = len == 2 ? 0x80 : (len == 3 ? 0x800 : 0x10000);
            if (ok && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                cp = value;
            } else {
                // A bad sequence consumes only its lead byte, so the bytes after it are examined
                // again as possible starts of their own.
                len = 1;
            }
        }
        i += len;
        // Code points above the BMP become a surrogate pair. For U+1F600, v is 0xF600, giving high
        // 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Builds one key from every descriptor field, so Player() gives the same address to descriptors
// that are equal in all fields. The NUL separators keep name "ab" with id "c" apart from name "a"
// with id "bc". For example, {"A", "x", team 1, score 7, bot, not spectator, valid} gives
// "A\0x\01,7,101".
std::string PlayerKey(const PlayerDesc& d) {
    std::string key = d.name;
    key += '\0';
    key += d.id;
    key += '\0';
    key += std::to_string(d.team) + ',' + std::to_string(d.score) + ',' + (d.bot ? '1' : '0') +
           (d.spectator ? '1' : '0') + (d.valid ? '1' : '0');
    return key;
}

}  // namespace

// For HookKind::Plain only `plain` is set; the two caller kinds use only `caller`.
struct SimHost::Hook {
    std::string event;
    HookKind kind;
    host::EventCallback plain;
    host::CallerCallback caller;
};

struct SimHost::Object {
    int kind = 0;
    // A player made from a descriptor with valid false is not live, so every read of it fails in
    // Find and counts as a bad read.
    bool live = true;
    PlayerDesc player;
    // For kScoreboard objects, AddObject keys the object by this struct's address. A read at a
    // fixed offset from that address therefore lands inside ScoreboardData.
    std::unique_ptr<ScoreboardData> scoreboard;  // kScoreboard: its address is the object's
};

struct SimHost::ImageEntry {
    std::string path;
    // CreateImage starts the count at 1. ReleaseImage erases the entry when the count reaches 0.
    // Pixels are shared, so DrawCalls that captured them keep them after the entry is gone.
    int refs = 1;
    std::shared_ptr<const DecodedImage> pixels;  // set once loaded
};

const char* ToString(Event::Kind kind) {
    switch (kind) {
    case Event::Kind::HookRegistered: return "hook";
    case Event::Kind::DrawableRegistered: return "drawable";
    case Event::Kind::Log: return "log";
    case Event::Kind::Command: return "command";
    case Event::Kind::WindowMinimized: return "minimize";
    case Event::Kind::DialogShown: return "dialog";
    case Event::Kind::AddressOpened: return "open";
    }
    // Values outside the enumerators come out as "?".
    return "?";
}

const char* ToString(HookKind kind) {
    switch (kind) {
    case HookKind::Plain: return "plain";
    case HookKind::Caller: return "caller";
    case HookKind::CallerPost: return "callerPost";
    }
    return "?";
}

// ---- lifetime -------------------------------------------------------------------------------

SimHost::SimHost(std::filesystem::path dataFolder)
    : dataFolder_(std::move(dataFolder)),
      driver_(std::this_thread::get_id()),
      game_(std::make_shared<GameWrapper>()),
      console_(std::make_shared<CVarManagerWrapper>()) {
    // Refuses to start while another SimHost holds g_current, before any object is made.
    SimHost* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this))
        throw std::logic_error("simhost: another SimHost is alive in this process");
    std::error_code ec;
    // A folder that cannot be made is ignored here, because the error code is never read.
    std::filesystem::create_directories(dataFolder_, ec);  // best effort

    // The server, MMR, game-event-data and scoreboard objects are made once. Their addresses stay
    // fixed for the host's life, and Find checks them by kind.
    auto server = std::make_unique<Object>();
    server->kind = kServer;
    server_ = AddObject(std::move(server));
    auto mmr = std::make_unique<Object>();
    mmr->kind = kMmr;
    mmr_ = AddObject(std::move(mmr));
    auto data = std::make_unique<Object>();
    data->kind = kGameEventData;
    gameEventData_ = AddObject(std::move(data));
    auto scoreboard = std::make_unique<Object>();
    scoreboard->kind = kScoreboard;
    scoreboard->scoreboard = std::make_unique<ScoreboardData>();
    scoreboard_ = AddObject(std::move(scoreboard));
    // Seeds the flag that other threads read in IsUsingSteamVersion, so they see the initial state
    // before any driver call.
    publishedSteam_.store(state_.steam);
}

SimHost::~SimHost() {
    // Callbacks may own host resources (images) whose release calls back into the
    // backend: destroy them while this is still the process's backend.
    std::vector<Hook> hooks;
    std::vector<host::DrawableCallback> drawables;
    std::deque<host::ExecuteCallback> executes;
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        hooks.swap(hooks_);
        drawables.swap(drawables_);
    }
    {
        std::lock_guard<std::mutex> lock(executeMutex_);
        executes.swap(executes_);
    }
    hooks.clear();
    drawables.clear();
    executes.clear();
    observer_ = nullptr;
    SimHost* expected = this;
    // Clears the global only if it still names this host.
    g_current.compare_exchange_strong(expected, nullptr);
}

SimHost* SimHost::Current() { return g_current.load(); }

HostState& SimHost::State() {
    // Off the driver thread this counts a violation but still returns the live state.
    GameThreadCall();  // the driver's alone: another thread's use counts as a violation
    return state_;
}

void SimHost::PublishState() {
    if (OnDriver())
        publishedSteam_.store(state_.steam);
}

// Each driver entry point first republishes the Steam flag for other threads and delivers events
// queued from them.
void SimHost::DriverCall() {
    publishedSteam_.store(state_.steam);
    Deliver();
}

void SimHost::GameThreadCall() {
    if (OnDriver()) {
        DriverCall();
        return;
    }
    // The call still goes ahead off the driver thread; only the counter records it.
    threadViolations_.fetch_add(1);
}

std::size_t SimHost::ThreadViolations() const { return threadViolations_.load(); }

// ---- observer -------------------------------------------------------------------------------

void SimHost::SetObserver(std::function<void(const Event&)> observer) {
    // Delivers what is already queued before swapping, so the old observer sees the events emitted
    // while it was installed.
    DriverCall();  // what was queued before goes to the old observer
    const bool observing = static_cast<bool>(observer);
    observer_ = std::move(observer);
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Set under recordMutex_ because Emit reads it under that lock. Turning observing off also
    // drops events queued but not yet delivered.
    observing_ = observing;
    if (!observing)
        events_.clear();
}

void SimHost::FlushEvents() {
    if (OnDriver())
        DriverCall();
}

// Called with recordMutex_ NOT held. Runs `record` and numbers the event under one lock
// (so the recorders and the observer see one order), queues the event if anyone
// observes and, on the driver thread, delivers at once.
void SimHost::Emit(Event event, const std::function<void()>& record) {
    const bool driver = OnDriver();
    event.fromDriverThread = driver;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (record)
            record();
        // Every event gets a sequence number, even when nobody observes. The numbers therefore
        // count all events, and the recorders and the observer see the same order.
        event.sequence = ++sequence_;
        if (!observing_)
            return;
        events_.push_back(std::move(event));
    }
    // Events from other threads stay queued until the next driver call delivers them.
    if (driver)
        Deliver();
}

void SimHost::Deliver() {
    // The delivering_ flag stops re-entry when an observer causes another Emit on the driver
    // thread. The running loop then picks up the new event instead.
    if (delivering_ || !OnDriver())
        return;
    delivering_ = true;
    for (;;) {
        Event event;
        {
            // Takes one event at a time under the lock and calls the observer without it, so the
            // observer may call back into the host.
            std::lock_guard<std::mutex> lock(recordMutex_);
            if (events_.empty())
                break;
            event = std::move(events_.front());
            events_.pop_front();
        }
        auto observer = observer_;  // it may replace itself
        if (observer)
            observer(event);
    }
    delivering_ = false;
}

// ---- Execute and frames ------------------------------------------------------------------------

void SimHost::Execute(host::ExecuteCallback callback) {
    // Any thread may queue a callback; an empty callback is ignored. The notify wakes
    // WaitForExecutes and RunFor.
    if (!callback)
        return;
    {
        std::lock_guard<std::mutex> lock(executeMutex_);
        executes_.push_back(std::move(callback));
    }
    executeCv_.notify_all();
}

std::size_t SimHost::RunExecutes(std::size_t limit) {
    std::size_t ran = 0;
    // Each callback runs without the lock, so it can queue more. Only `limit` callbacks run, and
    // their events are delivered after each one.
    while (ran < limit) {
        host::ExecuteCallback callback;
        {
            std::lock_guard<std::mutex> lock(executeMutex_);
            if (executes_.empty())
                break;
            callback = std::move(executes_.front());
            executes_.pop_front();
        }
        callback(game_.get());
        ++ran;
        Deliver();
    }
    return ran;
}

std::size_t SimHost::PendingExecutes() const {
    std::lock_guard<std::mutex> lock(executeMutex_);
    return executes_.size();
}

std::size_t SimHost::RunPendingExecutes() {
    DriverCall();
    // The count is taken first. If 2 are pending and the first queues a third, this returns 2 and
    // the third waits.
    return RunExecutes(PendingExecutes());  // callbacks queued meanwhile wait for the next call
}

bool SimHost::WaitForExecutes(std::chrono::milliseconds timeout) {
    DriverCall();
    {
        std::unique_lock<std::mutex> lock(executeMutex_);
        // Returns at once when callbacks are already queued; otherwise it waits up to the timeout.
        // It is true only if at least one callback then ran.
        executeCv_.wait_for(lock, timeout, [this] { return !executes_.empty(); });
    }
    return RunPendingExecutes() > 0;
}

std::size_t SimHost::RunFor(std::chrono::milliseconds duration) {
    DriverCall();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::size_t ran = 0;
    for (;;) {
        ran += RunPendingExecutes();
        std::unique_lock<std::mutex> lock(executeMutex_);
        // Keeps running callbacks until the deadline passes with the queue empty. wait_until
        // returns false only in that case.
        if (!executeCv_.wait_until(lock, deadline, [this] { return !executes_.empty(); }))
            break;
    }
    return ran;
}

std::vector<DrawCall> SimHost::RunFrame() {
    DriverCall();
    // Callbacks queued before the frame run before any drawable draws.
    RunExecutes(PendingExecutes());
    std::vector<host::DrawableCallback> drawables;
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        // A snapshot, so a drawable registered during this frame first draws in the next one.
        drawables = drawables_;
    }
    std::vector<DrawCall> calls;
    // Frames are numbered from 1.
    const std::uint64_t frame = frames_.fetch_add(1) + 1;
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        // A fresh canvas for every drawable.
        canvas_ = kCanvasBase + frame * 64 + i % 64;
        // Each drawable starts with opaque white at the origin; state set by one drawable does not
        // carry into the next.
        canvasColor_ = LinearColor{255.0f, 255.0f, 255.0f, 255.0f};
        canvasPosition_ = Vector2F{};
        // calls_ is set only while a drawable runs, so canvas calls outside a frame count as
        // misuses.
        calls_ = &calls;
        drawables[i](CanvasWrapper(canvas_));
        calls_ = nullptr;
        // Clears the handle after the drawable returns, so a CanvasWrapper kept and used later is
        // rejected.
        canvas_ = 0;
        Deliver();
    }
    return calls;
}

std::uint64_t SimHost::Frames() const { return frames_.load(); }

// ---- hooks ------------------------------------------------------------------------------------

void SimHost::HookEvent(const std::string& eventName, host::EventCallback callback) {
    GameThreadCall();
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        // A hook added during Fire is not run by that Fire, because Fire copies the matching hooks
        // first.
        hooks_.push_back(Hook{eventName, HookKind::Plain, std::move(callback), {}});
    }
    Event event;
    event.kind = Event::Kind::HookRegistered;
    event.text = eventName;
    event.hook = HookKind::Plain;
    Emit(std::move(event));
}

void SimHost::HookEventWithCaller(const std::string& eventName, host::CallerCallback callback, host::HookTiming timing) {
    GameThreadCall();
    // Before maps to Caller, and any other timing maps to CallerPost.
    const HookKind kind = timing == host::HookTiming::Before ? HookKind::Caller : HookKind::CallerPost;
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        hooks_.push_back(Hook{eventName, kind, {}, std::move(callback)});
    }
    Event event;
    event.kind = Event::Kind::HookRegistered;
    event.text = eventName;
    event.hook = kind;
    Emit(std::move(event));
}

void SimHost::RegisterDrawable(host::DrawableCallback callback) {
    GameThreadCall();
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        drawables_.push_back(std::move(callback));
    }
    Event event;
    event.kind = Event::Kind::DrawableRegistered;
    Emit(std::move(event));
}

std::size_t SimHost::Fire(const std::string& event, host::HookTiming timing, host::Address caller, void* params) {
    DriverCall();
    // Copy first: a callback may register more hooks.
    std::vector<Hook> matching;
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        for (const Hook& hook : hooks_) {
            if (hook.event != event)
                continue;
            // Plain hooks count as Before hooks. Firing an event Before with one Plain, one Caller
            // and one CallerPost hook runs two of them.
            const bool before = hook.kind != HookKind::CallerPost;
            if (before == (timing == host::HookTiming::Before))
                matching.push_back(hook);
        }
    }
    for (Hook& hook : matching) {
        if (hook.kind == HookKind::Plain) {
            if (hook.plain)
                hook.plain(event);
        } else if (hook.caller) {
            // The caller address and params pass through unchanged. A sort hook gets a pointer to
            // the SortParams on FireSort's stack, valid only during this call.
            hook.caller(ActorWrapper(caller), params, event);
        }
        Deliver();
    }
    // Counts matching hooks, including those whose callback is empty.
    return matching.size();
}

std::size_t SimHost::FireSort(const PlayerDesc& a, const PlayerDesc& b) {
    SortParams params;
    // Player() reuses one address for equal descriptors, so sorting the same players twice passes
    // the same addresses.
    params.a = Player(a);
    params.b = Player(b);
    return Fire(kSortEvent, host::HookTiming::Before, server_, &params);
}

std::size_t SimHost::FireSortNull() { return Fire(kSortEvent, host::HookTiming::Before, server_, nullptr); }

std::size_t SimHost::FireSortedIds(std::optional<std::string> text) {
    DriverCall();
    std::unique_ptr<char16_t[]> buffer;
    // nullopt leaves the pointer null. Otherwise the text is converted to UTF-16 and
    // NUL-terminated.
    if (text) {
        const std::u16string utf16 = ToUtf16(*text);
        buffer = std::make_unique<char16_t[]>(utf16.size() + 1);
        std::copy(utf16.begin(), utf16.end(), buffer.get());
        buffer[utf16.size()] = u'\0';
    }
    {
        std::lock_guard<std::mutex> lock(objectsMutex_);
        objects_.at(scoreboard_)->scoreboard->sortedPlayerIds = buffer.get();
    }
    // The previous text is freed only now, outside any callback that could read it.
    sortedIdsText_ = std::move(buffer);
    return Fire(kSortedIdsEvent, host::HookTiming::After, scoreboard_, nullptr);
}

std::size_t SimHost::FireStats() {
    // The default player has valid true, so its reads succeed.
    return FireStats(PlayerDesc{"Stats Player", "Epic|5354415453|0", 0, 0, false, false, true});
}

std::size_t SimHost::FireStats(const PlayerDesc& player) {
    return Fire(kStatsEvent, host::HookTiming::Before, Player(player), nullptr);
}

std::size_t SimHost::OpenScoreboard() { return Fire(kOpenScoreboardEvent, host::HookTiming::Before, gameEventData_, nullptr); }
std::size_t SimHost::CloseScoreboard() { return Fire(kCloseScoreboardEvent, host::HookTiming::Before, gameEventData_, nullptr); }
std::size_t SimHost::MatchDestroyed() { return Fire(kDestroyedEvent, host::HookTiming::Before, server_, nullptr); }

std::vector<HookRegistration> SimHost::Hooks() const {
    // Registrations are listed in the order they were made.
    std::lock_guard<std::mutex> lock(hooksMutex_);
    std::vector<HookRegistration> out;
    out.reserve(hooks_.size());
    for (const Hook& hook : hooks_)
        out.push_back(HookRegistration{hook.event, hook.kind});
    return out;
}

void SimHost::ForgetCallbacks() {
    DriverCall();
    std::vector<Hook> hooks;
    std::vector<host::DrawableCallback> drawables;
    {
        std::lock_guard<std::mutex> lock(hooksMutex_);
        // The swapped-out hooks and drawables are destroyed when this function returns, after the
        // lock is released.
        hooks.swap(hooks_);
        drawables.swap(drawables_);
    }
    // Destroyed here, unlocked: a callback's captures may call back into the backend.
}

std::size_t SimHost::HookCount(const std::string& event) const {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    std::size_t count = 0;
    for (const Hook& hook : hooks_)
        if (hook.event == event)
            ++count;
    return count;
}

std::size_t SimHost::DrawableCount() const {
    std::lock_guard<std::mutex> lock(hooksMutex_);
    return drawables_.size();
}

// ---- game objects ----------------------------------------------------------------------------------

host::Address SimHost::AddObject(std::unique_ptr<Object> object) {
    // Each key is the address of a live heap allocation, and objects are never removed, so keys
    // cannot collide.
    const host::Address address = object->scoreboard ? reinterpret_cast<host::Address>(object->scoreboard.get())
                                                     : reinterpret_cast<host::Address>(object.get());
    std::lock_guard<std::mutex> lock(objectsMutex_);
    objects_.emplace(address, std::move(object));
    return address;
}

host::Address SimHost::Player(const PlayerDesc& desc) {
    DriverCall();
    const std::string key = PlayerKey(desc);
    {
        std::lock_guard<std::mutex> lock(objectsMutex_);
        // Returns the existing object for a descriptor seen before instead of making another.
        auto found = playersByKey_.find(key);
        if (found != playersByKey_.end())
            return found->second;
    }
    auto object = std::make_unique<Object>();
    object->kind = kPlayer;
    object->live = desc.valid;
    object->player = desc;
    const host::Address address = AddObject(std::move(object));
    std::lock_guard<std::mutex> lock(objectsMutex_);
    playersByKey_.emplace(key, address);
    return address;
}

host::Address SimHost::ServerObject() const { return server_; }
host::Address SimHost::MmrObject() const { return mmr_; }
host::Address SimHost::ScoreboardDataObject() const { return scoreboard_; }
std::size_t SimHost::BadObjectReads() const { return badReads_.load(); }

// Objects are never removed while the SimHost lives, so the pointer stays valid.
const SimHost::Object* SimHost::Find(host::Address address, int kinds) {
    const Object* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(objectsMutex_);
        auto found = objects_.find(address);
        if (found != objects_.end())
            object = found->second.get();
    }
    // A missing object, an object that is not live or an object of the wrong kind counts a bad
    // read and returns null. Each getter then answers 0, false or an empty string.
    if (object == nullptr || !object->live || (object->kind & kinds) == 0) {
        badReads_.fetch_add(1);
        return nullptr;
    }
    return object;
}

bool SimHost::IsLiveObject(host::Address object) {
    GameThreadCall();
    std::lock_guard<std::mutex> lock(objectsMutex_);
    auto found = objects_.find(object);
    return found != objects_.end() && found->second->live;
}

unsigned char SimHost::GetTeamNum2(host::Address actor) {
    GameThreadCall();
    const Object* object = Find(actor, kPlayer);
    if (object == nullptr)
        return 0;
    // Only the low byte of team is returned, so team 257 reads as 1.
    return static_cast<unsigned char>(object->player.team & 0xFF);
}

bool SimHost::IsSpectator(host::Address pri) {
    GameThreadCall();
    const Object* object = Find(pri, kPlayer);
    return object != nullptr && object->player.spectator;
}

int SimHost::GetMatchScore(host::Address pri) {
    GameThreadCall();
    const Object* object = Find(pri, kPlayer);
    return object != nullptr ? object->player.score : 0;
}

std::string SimHost::GetPlayerName(host::Address pri) {
    GameThreadCall();
    const Object* object = Find(pri, kPlayer);
    return object != nullptr ? object->player.name : std::string();
}

unsigned long SimHost::GetbBot(host::Address pri) {
    GameThreadCall();
    const Object* object = Find(pri, kPlayer);
    return object != nullptr && object->player.bot ? 1UL : 0UL;
}

std::string SimHost::GetUniqueIdString(host::Address pri) {
    GameThreadCall();
    const Object* object = Find(pri, kPlayer);
    return object != nullptr ? object->player.id : std::string();
}

unsigned long SimHost::GetbMatchEnded(host::Address server) {
    GameThreadCall();
    if (Find(server, kServer) == nullptr)
        return 0;
    // Reads the match-ended state only after checking that the address is the server object.
    return state_.matchEnded ? 1UL : 0UL;
}

int SimHost::GetCurrentPlaylist(host::Address mmr) {
    GameThreadCall();
    if (Find(mmr, kMmr) == nullptr)
        return 0;
    return state_.playlist;
}

// ---- game state ------------------------------------------------------------------------------------

std::filesystem::path SimHost::GetDataFolder() { return dataFolder_; }

bool SimHost::IsInOnlineGame() {
    GameThreadCall();
    return state_.online;
}

host::Address SimHost::GetOnlineGame() {
    GameThreadCall();
    // Returns 0 when the state says there is no server, even though the server object exists.
    return state_.server ? server_ : 0;
}

host::Address SimHost::GetMMRWrapper() {
    GameThreadCall();
    return mmr_;
}

Vector2 SimHost::GetScreenSize() {
    GameThreadCall();
    return state_.screen;
}

float SimHost::GetInterfaceScale() {
    GameThreadCall();
    return state_.interfaceScale;
}

float SimHost::GetDisplayScale() {
    GameThreadCall();
    return state_.displayScale;
}

std::string SimHost::GetLocalUniqueIdString() {
    GameThreadCall();
    return state_.localId;
}

bool SimHost::IsUsingEpicVersion() {
    GameThreadCall();
    return state_.epic;
}

bool SimHost::IsUsingSteamVersion() {
    // Not a GameThreadCall. Another thread gets the flag as of the driver's last call or
    // PublishState, and no violation is counted.
    if (OnDriver()) {
        DriverCall();
        return state_.steam;
    }
    return publishedSteam_.load();
}

// ---- console ------------------------------------------------------------------------------------

void SimHost::Log(const std::string& line) {
    Event event;
    event.kind = Event::Kind::Log;
    event.text = line;
    // Allowed from any thread. The line is recorded under the same lock that numbers the event, so
    // Logs() and the event order agree.
    Emit(std::move(event), [&] { logs_.push_back(line); });
}

void SimHost::ExecuteCommand(const std::string& command, bool log) {
    Event event;
    event.kind = Event::Kind::Command;
    event.text = command;
    event.log = log;
    Emit(std::move(event), [&] { commands_.push_back(Command{command, log}); });
}

std::vector<std::string> SimHost::Logs() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return logs_;
}

std::vector<Command> SimHost::Commands() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return commands_;
}

// ---- canvas ------------------------------------------------------------------------------------

void SimHost::CanvasSetPosition(host::Handle canvas, Vector2F position) {
    GameThreadCall();
    // Only the handle of the drawable now running is accepted.
    if (canvas == 0 || canvas != canvas_ || calls_ == nullptr) {
        canvasMisuses_.fetch_add(1);
        return;
    }
    // Position and colour persist between calls within one drawable. Each recorded call snapshots
    // both.
    canvasPosition_ = position;
    DrawCall call;
    call.kind = DrawCall::Kind::Position;
    call.color = canvasColor_;
    call.position = canvasPosition_;
    calls_->push_back(std::move(call));
}

void SimHost::CanvasSetColor(host::Handle canvas, LinearColor color) {
    GameThreadCall();
    if (canvas == 0 || canvas != canvas_ || calls_ == nullptr) {
        canvasMisuses_.fetch_add(1);
        return;
    }
    canvasColor_ = color;
    DrawCall call;
    call.kind = DrawCall::Kind::Color;
    call.color = canvasColor_;
    call.position = canvasPosition_;
    calls_->push_back(std::move(call));
}

void SimHost::CanvasDrawTexture(host::Handle canvas, host::Handle image, float scale) {
    GameThreadCall();
    if (canvas == 0 || canvas != canvas_ || calls_ == nullptr) {
        canvasMisuses_.fetch_add(1);
        return;
    }
    DrawCall call;
    call.kind = DrawCall::Kind::Texture;
    call.color = canvasColor_;
    call.position = canvasPosition_;
    call.image = image;
    call.scale = scale;
    {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        auto found = images_.find(image);
        // The pixels are captured by shared pointer, so a later ReleaseImage does not empty a
        // recorded call. An unknown handle still records the call, but counts an image misuse.
        if (found != images_.end()) {
            call.imagePath = found->second.path;
            call.pixels = found->second.pixels;
            call.imageLoaded = call.pixels != nullptr;
        } else {
            imageMisuses_.fetch_add(1);
        }
    }
    calls_->push_back(std::move(call));
}

std::size_t SimHost::CanvasMisuses() const { return canvasMisuses_.load(); }

// ---- images ------------------------------------------------------------------------------------

host::Handle SimHost::CreateImage(const std::string& path, bool canvasLoad, bool /*renderLoad*/) {
    GameThreadCall();
    host::Handle handle = 0;
    {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        // Handles count up from 1 and are never reused, so a released handle stays unknown.
        // renderLoad is ignored; canvasLoad decodes before returning.
        handle = ++nextImage_;
        images_.emplace(handle, ImageEntry{path, 1, nullptr});
    }
    if (canvasLoad)
        LoadImageForCanvas(handle);
    return handle;
}

void SimHost::RetainImage(host::Handle image) {
    GameThreadCall();
    std::lock_guard<std::mutex> lock(imagesMutex_);
    auto found = images_.find(image);
    if (found == images_.end()) {
        imageMisuses_.fetch_add(1);
        return;
    }
    ++found->second.refs;
}

// There is no thread check here, so releases from any thread, such as destructors, are accepted.
void SimHost::ReleaseImage(host::Handle image) {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    auto found = images_.find(image);
    if (found == images_.end()) {
        imageMisuses_.fetch_add(1);
        return;
    }
    // An erased entry makes a second release of the same handle count as a misuse.
    if (--found->second.refs <= 0)
        images_.erase(found);
}

bool SimHost::LoadImageForCanvas(host::Handle image) {
    GameThreadCall();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        auto found = images_.find(image);
        if (found == images_.end()) {
            imageMisuses_.fetch_add(1);
            return false;
        }
        // An image already decoded returns true without reading the file again.
        if (found->second.pixels)
            return true;
        path = found->second.path;
    }
    // Decode outside the lock; a file that does not decode leaves the image unloaded.
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 4 channels makes stb_image return RGBA whatever the file holds, so the size below
    // is width × height × 4, for example 48 × 48 × 4 = 9216 bytes.
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (data == nullptr)
        return false;
    auto decoded = std::make_shared<DecodedImage>();
    decoded->width = width;
    decoded->height = height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U;
    decoded->rgba.assign(data, data + bytes);
    stbi_image_free(data);
    std::lock_guard<std::mutex> lock(imagesMutex_);
    auto found = images_.find(image);
    if (found == images_.end())
        return false;  // released meanwhile
    // If another load finished first, its pixels are kept and this decode is dropped.
    if (!found->second.pixels)
        found->second.pixels = std::move(decoded);
    return true;
}

bool SimHost::IsImageLoadedForCanvas(host::Handle image) {
    GameThreadCall();
    std::lock_guard<std::mutex> lock(imagesMutex_);
    auto found = images_.find(image);
    if (found == images_.end()) {
        imageMisuses_.fetch_add(1);
        return false;
    }
    return found->second.pixels != nullptr;
}

std::size_t SimHost::LiveImages() const {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    return images_.size();
}

std::optional<ImageInfo> SimHost::Image(host::Handle image) const {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    auto found = images_.find(image);
    if (found == images_.end())
        return std::nullopt;
    ImageInfo info;
    info.path = found->second.path;
    info.refs = found->second.refs;
    info.pixels = found->second.pixels;
    info.loaded = info.pixels != nullptr;
    return info;
}

std::size_t SimHost::ImageMisuses() const { return imageMisuses_.load(); }

// ---- platform ------------------------------------------------------------------------------------

std::vector<host::Handle> SimHost::EnumerateTopLevelWindows() {
    GameThreadCall();
    std::vector<host::Handle> handles;
    handles.reserve(state_.windows.size());
    // Window handles are kWindowBase plus each title's index in state_.windows.
    for (std::size_t i = 0; i < state_.windows.size(); ++i)
        handles.push_back(kWindowBase + i);
    return handles;
}

std::string SimHost::GetWindowTitle(host::Handle window) {
    GameThreadCall();
    // Handles below the base or past the list give an empty title. The subtraction runs only after
    // the lower-bound check.
    if (window < kWindowBase || window - kWindowBase >= state_.windows.size())
        return {};
    return state_.windows[static_cast<std::size_t>(window - kWindowBase)];
}

void SimHost::MinimizeWindow(host::Handle window) {
    GameThreadCall();
    std::string title;
    // An unknown handle still records a minimize event, with an empty title.
    if (window >= kWindowBase && window - kWindowBase < state_.windows.size())
        title = state_.windows[static_cast<std::size_t>(window - kWindowBase)];
    Event event;
    event.kind = Event::Kind::WindowMinimized;
    event.text = title;
    Emit(std::move(event), [&] { minimized_.push_back(title); });
}

std::optional<std::string> SimHost::ShowOpenFileDialog() {
    GameThreadCall();
    // A pickFile of nullopt acts as a cancelled dialog: the event has empty text and cancelled
    // set.
    const std::optional<std::string> answer = state_.pickFile;
    Event event;
    event.kind = Event::Kind::DialogShown;
    event.text = answer.value_or(std::string());
    event.cancelled = !answer.has_value();
    Emit(std::move(event), [&] { ++dialogs_; });
    return answer;
}

void SimHost::OpenWebAddress(const std::string& address) {
    Event event;
    event.kind = Event::Kind::AddressOpened;
    event.text = address;
    Emit(std::move(event), [&] { opened_.push_back(address); });
}

std::vector<std::string> SimHost::MinimizedWindows() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return minimized_;
}

std::size_t SimHost::DialogsShown() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return dialogs_;
}

std::vector<std::string> SimHost::OpenedAddresses() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return opened_;
}

}  // namespace simhost

// Returns null while no SimHost is alive.
QUILLFRAME_HOST_EXPORT host::Backend* QuillframeHostBackend() { return simhost::SimHost::Current(); }
