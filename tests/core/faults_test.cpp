// Faults from the network and the disk: each must end as a logged outcome or a picture
// that is not drawn, and leave the plugin able to go on and to unload.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

#include "FaultServer.h"
#include "PluginFixture.h"
#include "pictures/Fetch.h"
#include "pictures/PictureAddress.h"

namespace fs = std::filesystem;
using simhost::PlayerDesc;
using testing_core::PngBytes;
using testing_core::ReadFile;
using testing_core::WriteFile;
using testsupport::Fault;
using testsupport::FaultPlan;

namespace {

const std::string kLayoutBody = R"({"scoreboardLeft": 500, "blueBottom": 60, "orangeTop": 40})";

std::size_t TexturesDrawn(const std::vector<simhost::DrawCall>& calls) {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const simhost::DrawCall& c) {
        return c.kind == simhost::DrawCall::Kind::Texture && c.imageLoaded;
    }));
}

// The plugin's service is a FaultServer for the whole test.
class FaultTest : public testing_core::PluginFixture {
protected:
    void UseFaults(FaultPlan plan) {
        faults = std::make_unique<testsupport::FaultServer>(std::move(plan));
        faults->Start();
        serviceHost.emplace("QUILLFRAME_SERVICE_HOST", faults->HostPort());
        caFile.emplace("QUILLFRAME_CA_FILE", faults->CaFile());
    }

    void TearDown() override {
        if (plugin && plugin->workerThread.joinable())
            Unload();
    }

    std::string Url(const std::string& path) const { return "https://" + faults->HostPort() + path; }

    std::vector<float> Layout() {
        return {plugin->scoreboardLeft, plugin->blueBottom, plugin->orangeTop};
    }

    std::unique_ptr<testsupport::FaultServer> faults;
    std::optional<testsupport::ScopedEnv> serviceHost;
    std::optional<testsupport::ScopedEnv> caFile;
};

// [SECTION] The fetch itself

TEST_F(FaultTest, AResetMidReplyEndsTheReplyWithWhatArrived) {
    const std::string body = PngBytes(1, 2, 3) + std::string(4000, 'p');
    UseFaults({Fault::ResetMidReply, body, 1000});
    const web::FetchResult reply = web::FetchReply(Url("/reset"));
    ASSERT_EQ(reply.status, web::FetchStatus::Ok);
    EXPECT_LE(reply.body.size(), 1000u);  // the kernel may drop what the reset overtook
    EXPECT_EQ(reply.body, body.substr(0, reply.body.size()));
}

TEST_F(FaultTest, ATruncatedReplyIsWhatArrived) {
    const std::string body = PngBytes(1, 2, 3);
    UseFaults({Fault::Truncated, body, body.size() / 2});
    const web::FetchResult reply = web::FetchReply(Url("/short"));
    EXPECT_EQ(reply.status, web::FetchStatus::Ok);
    EXPECT_EQ(reply.body, body.substr(0, body.size() / 2));
}

TEST_F(FaultTest, RepliesPastTheCapAreRefusedWithoutReadingOnForever) {
    struct Case {
        const char* label;
        FaultPlan plan;
    };
    const Case cases[] = {
        {"declared and sent", {Fault::Oversized, {}, 0, 1, {}, web::kMaxReplyBytes + 1}},
        {"chunked without end", {Fault::Endless}},
    };
    for (const Case& c : cases) {
        UseFaults(c.plan);
        const web::FetchResult reply = web::FetchReply(Url("/big"));
        EXPECT_EQ(reply.status, web::FetchStatus::TooLarge) << c.label;
        EXPECT_TRUE(reply.body.empty()) << c.label;
        faults->Stop();
        // Streamed, not slurped: the client stopped within a few buffers of the cap.
        EXPECT_LT(faults->BodyBytesSent(), 2 * web::kMaxReplyBytes) << c.label;
    }
}

// [SECTION] The layout fetch under each fault

struct LayoutFaultCase {
    const char* label;
    FaultPlan plan;
    std::vector<float> layout;             // scoreboardLeft, blueBottom, orangeTop afterwards
    std::vector<std::string> lineStarts;   // the fetch's log lines, by their start; any one of them
};

class LayoutFaultTest : public FaultTest, public ::testing::WithParamInterface<LayoutFaultCase> {};

TEST_P(LayoutFaultTest, KeepsTheFallbacksOrReadsTheDocumentAndLogsOnce) {
    const LayoutFaultCase& c = GetParam();
    UseFaults(c.plan);
    Plugin();
    SetModuleConsole(host->Console());
    QuillframeTestAccess::FetchScoreboardOffsets(*plugin);
    EXPECT_EQ(Layout(), c.layout);
    const auto logs = host->Logs();
    ASSERT_FALSE(logs.empty());
    const std::string& last = logs.back();
    EXPECT_TRUE(std::any_of(c.lineStarts.begin(), c.lineStarts.end(),
                            [&](const std::string& start) { return last.rfind(start, 0) == 0; }))
        << last;
}

const std::vector<float> kFallbackLayout{537, 67, 42};
const std::string kTooLarge = "[Quillframe] Reply from https://127.0.0.1:";

INSTANTIATE_TEST_SUITE_P(
    Faults, LayoutFaultTest,
    ::testing::Values(
        LayoutFaultCase{"reset mid-reply",
                        {Fault::ResetMidReply, kLayoutBody, 20},
                        kFallbackLayout,
                        {"[Quillframe] Error parsing JSON data: [json.exception.parse_error.101]",
                         "[Quillframe] No data downloaded or invalid JSON. Using fallback values.",
                         "[Quillframe] Failed to open URL: https://127.0.0.1:"}},
        LayoutFaultCase{"truncated",
                        {Fault::Truncated, kLayoutBody, 20},
                        kFallbackLayout,
                        {"[Quillframe] Error parsing JSON data: [json.exception.parse_error.101]"}},
        LayoutFaultCase{"reset before a reply",
                        {Fault::ResetBeforeReply},
                        kFallbackLayout,
                        {"[Quillframe] Failed to open URL: https://127.0.0.1:"}},
        LayoutFaultCase{"slow", {Fault::Slow, kLayoutBody, 0, 8, std::chrono::milliseconds(20)}, {500, 60, 40},
                        {"[Quillframe] Downloaded scoreboard offsets: {"}},
        LayoutFaultCase{"past the cap",
                        {Fault::Oversized, {}, 0, 1, {}, web::kMaxReplyBytes + 1},
                        kFallbackLayout,
                        {kTooLarge}},
        LayoutFaultCase{"endless", {Fault::Endless}, kFallbackLayout, {kTooLarge}}),
    [](const ::testing::TestParamInfo<LayoutFaultCase>& info) {
        std::string name;
        for (const char* c = info.param.label; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
        return name;
    });

// [SECTION] Picture downloads under each fault

class DownloadFaultTest : public FaultTest {
protected:
    void OpenMatch() {
        host->FireSort(ann, ben);
        host->FireSortedIds("Epic|a1|0 Steam|b2|0");
        host->OpenScoreboard();
    }

    // Frames until `done` holds or a generous while passes.
    template <typename Done>
    void FrameUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            lastCalls = host->RunFrame();
            host->WaitForExecutes(std::chrono::milliseconds(10));
        }
    }

    std::size_t Stored() {
        std::lock_guard<std::mutex> lock(plugin->cacheMutex);
        return plugin->imageStore.size();
    }

    const PlayerDesc ann{"Ann", "Epic|a1|0", 0};
    const PlayerDesc ben{"Ben", "Steam|b2|0", 1};
    std::vector<simhost::DrawCall> lastCalls;
};

// A cut reply is a reply: it is stored once, never drawn, and not fetched again.
TEST_F(DownloadFaultTest, ATruncatedPictureIsStoredOnceAndNeverDrawn) {
    const std::string body = PngBytes(5, 5, 5);
    UseFaults({Fault::Truncated, body, body.size() / 2});
    Load();
    OpenMatch();
    FrameUntil([&] { return Stored() == 2; });
    ASSERT_EQ(Stored(), 2u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(TexturesDrawn(host->RunFrame()), 0u);
    EXPECT_EQ(ReadFile(CacheFolder() / "Epic_a1_0.png"), body.substr(0, body.size() / 2));
    // Each picture once. The layout fetch runs on its own thread and may still be on its
    // way, so only the picture requests are counted.
    const auto targets = faults->Targets();
    EXPECT_EQ(std::count_if(targets.begin(), targets.end(),
                            [](const std::string& target) { return target.rfind("/platform/", 0) == 0; }),
              2);
}

// A reset, a reply past the cap or an endless one: nothing is written or stored, the
// outcome is logged, the player is asked for again later, and unload still finishes.
TEST_F(DownloadFaultTest, ARefusedOrBrokenPictureIsLoggedAndFetchedAgain) {
    struct Case {
        const char* label;
        FaultPlan plan;
        const char* line;  // start of the line each failed picture logs; nullptr: none
    };
    const Case cases[] = {
        {"reset before a reply", {Fault::ResetBeforeReply}, "[Quillframe] Failed to open URL: https://"},
        {"headers, then nothing", {Fault::Truncated, PngBytes(1, 1, 1), 0}, nullptr},
        {"past the cap", {Fault::Oversized, {}, 0, 1, {}, web::kMaxReplyBytes + 1}, "[Quillframe] Reply from https://"},
        {"endless", {Fault::Endless}, "[Quillframe] Reply from https://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseFaults(c.plan);
        Load();
        OpenMatch();
        const auto pictureRequests = [&] {
            const auto targets = faults->Targets();
            return std::count_if(targets.begin(), targets.end(),
                                 [](const std::string& t) { return t.rfind("/platform/Epic/id/a1/", 0) == 0; });
        };
        FrameUntil([&] { return pictureRequests() >= 2; });
        EXPECT_GE(pictureRequests(), 2);
        EXPECT_EQ(Stored(), 0u);
        EXPECT_FALSE(fs::exists(CacheFolder() / "Epic_a1_0.png"));
        EXPECT_EQ(TexturesDrawn(lastCalls), 0u);
        if (c.line != nullptr)
            EXPECT_GE(LogsContaining(c.line).size(), 2u);
        Unload();
        EXPECT_EQ(host->PendingExecutes(), 0u);
        // Fresh plugin and host for the next case.
        plugin.reset();
        host.reset();
        host = std::make_unique<simhost::SimHost>(dataFolder);
        faults.reset();
    }
}

// Unload waits for the download in flight, however slowly it arrives, and no longer:
// what bounds it is the fetch itself (60 s to connect, at most 60 s without a byte, and
// the reply cap).
TEST_F(DownloadFaultTest, UnloadFinishesOnceASlowDownloadEnds) {
    const std::string body = PngBytes(7, 7, 7);
    constexpr std::size_t kPieces = 8;
    constexpr auto kPause = std::chrono::milliseconds(100);
    UseFaults({Fault::Slow, body, 0, (body.size() + kPieces - 1) / kPieces, kPause});
    Load();
    Quillframe::Pri record;
    record.name = "Slow";
    record.idString = "Epic|slow|0";
    record.platform = "Epic";
    record.id = "slow";
    const auto asked = std::chrono::steady_clock::now();
    plugin->GetPlayerImage(record);
    const auto deadline = asked + std::chrono::seconds(20);
    while (faults->Targets().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(faults->Targets().size(), 2u);  // the layout and the picture are both on their way
    Unload();
    // The reply's pauses alone take this long after it was asked for; an unload that
    // returned sooner did not wait for it.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, (kPieces - 1) * kPause);
    EXPECT_EQ(host->PendingExecutes(), 1u);  // the picture's load step, which now does nothing
    EXPECT_EQ(host->RunPendingExecutes(), 1u);
    EXPECT_EQ(host->LiveImages(), 0u);
    faults->Stop();  // joins the server's threads: their counts are final
    EXPECT_EQ(faults->RepliesEnded(), 2u);
    EXPECT_EQ(faults->BodyBytesSent(), 2 * body.size());
}

// The same player, every frame, failing every time: one request at a time, no growth
// anywhere, one log line per attempt.
TEST_F(DownloadFaultTest, APlayerWhoseDownloadAlwaysFailsCostsNoMemory) {
    UseFaults({Fault::ResetBeforeReply});
    Load();
    OpenMatch();
    for (int frame = 0; frame < 300; ++frame) {
        host->RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(plugin->workMutex);
        ASSERT_LE(plugin->pendingDownloads.size(), 2u) << frame;
        ASSERT_LE(plugin->downloadQueue.size(), 2u) << frame;
    }
    Unload();
    const std::size_t attempts = faults->Targets().size() - 1;  // less the layout fetch
    EXPECT_GE(attempts, 2u);
    EXPECT_EQ(LogsContaining("[Quillframe] Downloading image for ").size(), attempts);
    EXPECT_EQ(LogsContaining("[Quillframe] Failed to open URL: https://").size(), attempts + 1);
    EXPECT_EQ(host->LiveImages(), 0u);
    EXPECT_EQ(host->PendingExecutes(), 0u);
    EXPECT_TRUE(plugin->cacheIndex.empty());
}

// [SECTION] The disk

class DiskFaultTest : public testing_core::PluginFixture {
protected:
    void ServePictures() {
        Service().Http().Get(R"(/platform/.*)", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(PngBytes(0, 200, 0), "image/png");
        });
    }

    void OpenMatch() {
        host->FireSort(ann, ben);
        host->FireSortedIds("Epic|a1|0 Steam|b2|0");
        host->OpenScoreboard();
    }

    std::size_t Stored() {
        std::lock_guard<std::mutex> lock(plugin->cacheMutex);
        return plugin->imageStore.size();
    }

    std::vector<fs::path> CacheFolderEntries() {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(CacheFolder()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    const PlayerDesc ann{"Ann", "Epic|a1|0", 0};
    const PlayerDesc ben{"Ben", "Steam|b2|0", 1};
};

// Between the download and its store step on the game thread, frames go on asking for
// the player; they must not fetch the same picture again.
TEST_F(DiskFaultTest, AFrameBeforeTheStoreStepDoesNotFetchAgain) {
    ServePictures();
    Load();
    Quillframe::Pri record;
    record.name = "Ann";
    record.idString = "Epic|a1|0";
    record.platform = "Epic";
    record.id = "a1";
    EXPECT_EQ(plugin->GetPlayerImage(record), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host->PendingExecutes() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(host->PendingExecutes(), 1u);  // downloaded; the store step waits for the game thread
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is done with it
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(plugin->GetPlayerImage(record), nullptr);
    EXPECT_EQ(host->RunPendingExecutes(), 1u);
    EXPECT_NE(plugin->GetPlayerImage(record), nullptr);
    Unload();
    std::size_t pictureRequests = 0;
    for (const auto& request : Service().Requests())
        pictureRequests += request.path == "/platform/Epic/id/a1/info/show" ? 1 : 0;
    EXPECT_EQ(pictureRequests, 1u);
    EXPECT_EQ(LogsContaining("[Quillframe] Downloading image for Ann").size(), 1u);
}

// Whatever was done to the cache mid-match, the match goes on without a crash or a
// stray file, and the next match starts from a clean, working cache.
TEST_F(DiskFaultTest, AnUnwritableCacheCostsThePicturesOfOneMatchAtMost) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& cacheFolder)> sabotage;
        std::size_t drawn;  // pictures drawn in the sabotaged match
    };
    const Case cases[] = {
        {"cache.json is a folder",
         [](const fs::path& cache) {
             fs::remove(cache / "cache.json");
             WriteFile(cache / "cache.json" / "occupied", "x");
         },
         2},
        {"a picture's file is a folder",
         [](const fs::path& cache) { WriteFile(cache / "Epic_a1_0.png" / "occupied", "x"); }, 1},
        {"the cache folder is a file",
         [](const fs::path& cache) {
             fs::remove_all(cache);
             WriteFile(cache, "not a folder");
         },
         0},
    };
    ServePictures();
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.sabotage(CacheFolder());
        OpenMatch();
        for (int i = 0; i < 500 && Stored() < 2; ++i) {
            host->RunFrame();
            host->WaitForExecutes(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(Stored(), 2u);
        EXPECT_EQ(TexturesDrawn(host->RunFrame()), c.drawn);
        for (const auto& entry : fs::recursive_directory_iterator(PluginFolder()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

        host->MatchDestroyed();
        EXPECT_EQ(host->Logs().back(), "[Quillframe] Cache cleared");
        EXPECT_EQ(CacheFolderEntries(), std::vector<fs::path>{"cache.json"});
        EXPECT_EQ(host->LiveImages(), 0u);
        OpenMatch();
        EXPECT_EQ(TexturesDrawn(FrameUntilTextures(2)), 2u);
        host->MatchDestroyed();
    }
}

TEST_F(DiskFaultTest, SettingsThatCannotBeWrittenKeepTheChoiceInMemory) {
    WriteFile(PluginFolder(), "a file where the plugin folder should be");
    Plugin().showXbox = false;
    plugin->SaveSettings();
    EXPECT_EQ(ReadFile(PluginFolder()), "a file where the plugin folder should be");
    EXPECT_FALSE(plugin->showXbox);
    EXPECT_TRUE(host->Logs().empty());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(PluginFolder().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file beside it
}

// [SECTION] A download that lands after the match is over

class LateDownloadTest : public testing_core::PluginFixture {
protected:
    // The service holds each picture until the test lets it go.
    void ServeHeldPictures() {
        Service().Http().Get(R"(/platform/.*)", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock<std::mutex> lock(mutex);
            ++held;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            response.set_content(PngBytes(3, 3, 3), "image/png");
        });
    }

    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [this] { return held > 0; }));
    }

    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
};

// The index, the folder and the image store agree after a late landing, and the next
// match end clears it like anything else.
TEST_F(LateDownloadTest, ADownloadThatLandsAfterTheClearLeavesAConsistentCache) {
    ServeHeldPictures();
    Load();
    const PlayerDesc ann{"Ann", "Epic|a1|0", 0};
    host->FireSort(ann, ann);
    host->FireStats();
    host->OpenScoreboard();
    host->RunFrame();  // asks for Ann's picture
    WaitUntilHeld();

    host->MatchDestroyed();  // the match ends while the picture is on its way
    EXPECT_EQ(host->Logs().back(), "[Quillframe] Cache cleared");
    Release();
    ASSERT_TRUE(host->WaitForExecutes(std::chrono::seconds(20)));

    std::set<std::string> indexed;
    const nlohmann::json index = nlohmann::json::parse(ReadFile(CacheFolder() / "cache.json"));
    for (const auto& [key, entry] : index.items()) {
        indexed.insert(key);
        EXPECT_TRUE(fs::exists(CacheFolder() / pictures::PictureFileName(key))) << key;
    }
    {
        std::lock_guard<std::mutex> lock(plugin->cacheMutex);
        EXPECT_EQ(plugin->imageStore.size(), plugin->cacheIndex.size());
        for (const auto& [key, image] : plugin->imageStore)
            EXPECT_EQ(indexed.count(key), 1u) << key;
    }
    EXPECT_EQ(host->LiveImages(), plugin->imageStore.size());

    host->MatchDestroyed();
    EXPECT_TRUE(plugin->imageStore.empty());
    EXPECT_EQ(host->LiveImages(), 0u);
    EXPECT_EQ(ReadFile(CacheFolder() / "cache.json"), "null");
}

}  // namespace
