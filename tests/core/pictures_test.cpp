// Picture addresses, file names, the download worker, the image store and the cache.

#include <chrono>
#include <thread>

#include "PluginFixture.h"
#include "pictures/Fetch.h"
#include "pictures/PictureAddress.h"

namespace fs = std::filesystem;
using simhost::PlayerDesc;
using testing_core::PngBytes;
using testing_core::ReadFile;
using testing_core::WriteFile;

namespace {

class AddressTest : public testing_core::PluginFixture {
protected:
    // A fresh GameWrapper is built on each call, so the address follows the host state at that
    // moment, including the game copy flag a case sets through host->State(); the empty-brace
    // default flags are the ones the cases show letting every listed platform through.
    std::string Url(const std::string& platform, const std::string& id, pictures::PlatformFlags flags = {}) {
        GameWrapper game;
        return pictures::GetPictureUrl(platform, id, flags, game);
    }
    testsupport::ScopedEnv serviceHost{"QUILLFRAME_SERVICE_HOST", "pictures.test"};
};

TEST_F(AddressTest, EndsInShowOrHideByPlatformFlagAndGameCopy) {
    struct Case {
        const char* platform;
        pictures::PlatformFlags flags;
        bool steamCopy;
        const char* last;
    };
    // Read positionally, the flags are Epic, Steam, PSN, Xbox, Switch: the single false in each
    // console row clears the third for PS4, the fourth for XboxOne and the fifth for Switch.
    pictures::PlatformFlags none{false, false, false, false, false};
    // A row ends in hide when its platform's flag is off, when the platform is Steam on the Steam
    // game copy, or when the name is not one of the listed spellings; case differences and near
    // names such as "Xbox" count as unlisted.
    const Case cases[] = {
        {"Epic", {}, false, "show"},
        {"Epic", none, false, "hide"},
        {"Steam", {}, false, "show"},
        {"Steam", {}, true, "hide"},  // never on the Steam copy
        {"Steam", none, true, "hide"},
        {"PS4", {true, true, false, true, true}, false, "hide"},
        {"PS4", {}, false, "show"},
        {"XboxOne", {true, true, true, false, true}, false, "hide"},
        {"XboxOne", {}, false, "show"},
        {"Switch", {true, true, true, true, false}, false, "hide"},
        {"epic", {}, false, "hide"},  // names match exactly
        {"Xbox", {}, false, "hide"},
    };
    for (const Case& c : cases) {
        // The copy flag is set before each Url call because it is read when the address is built,
        // not cached across cases.
        host->State().steam = c.steamCopy;
        const std::string url = Url(c.platform, "42", c.flags);
        // Expected shape is host/platform/<platform>/id/<id>/info/<show|hide>; for example Epic
        // with default flags gives .../platform/Epic/id/42/info/show.
        EXPECT_EQ(url, std::string("https://pictures.test/platform/") + c.platform + "/id/42/info/" + c.last)
            << c.platform;
    }
}

TEST_F(AddressTest, OrdinaryIdsAreUnchangedAndOthersAreEncoded) {
    EXPECT_EQ(Url("Epic", "0123456789abcdef"), "https://pictures.test/platform/Epic/id/0123456789abcdef/info/show");
    // An empty id is not rejected; it leaves an empty path segment between the two slashes.
    EXPECT_EQ(Url("Epic", ""), "https://pictures.test/platform/Epic/id//info/show");
    // Characters that could change the path, query or fragment are percent-encoded ("/" to %2F,
    // "?" to %3F, "=" to %3D, "#" to %23), so the id stays a single segment.
    EXPECT_EQ(Url("Epic", "../../upload?x=1#y"),
              "https://pictures.test/platform/Epic/id/..%2F..%2Fupload%3Fx%3D1%23y/info/show");
    // The platform is encoded too, and "A/B" is not a listed name, so it ends in hide even with
    // default flags.
    EXPECT_EQ(Url("A/B", "a b"), "https://pictures.test/platform/A%2FB/id/a%20b/info/hide");
    // Letters, digits and - . _ ~ pass through; any other byte, including NUL and 0xFF, becomes %
    // plus two uppercase hex digits.
    EXPECT_EQ(pictures::PercentEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(pictures::PercentEncode(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(PictureFileNameTest, OrdinaryIdsKeepTheirNameAndNoIdLeavesTheFolder) {
    struct Case {
        std::string idString;
        std::string fileName;
    };
    // Bars become underscores and ".png" is appended; separators, colons, control bytes and "%"
    // itself are percent-encoded, so an encoded id cannot collide with a literal one ("%2F"
    // becomes "%252F"); reserved device names get only their first letter encoded with its case
    // kept; dots and non-ASCII bytes are left as they are, so ".." becomes "...png".
    const Case cases[] = {
        {"Steam|76561198000000001|0", "Steam_76561198000000001_0.png"},
        {"NoBars", "NoBars.png"},
        {"Epic|../../evil|0", "Epic_..%2F..%2Fevil_0.png"},
        {"Epic|..\\..\\evil|0", "Epic_..%5C..%5Cevil_0.png"},
        {"C:|x", "C%3A_x.png"},
        {"a%2Fb", "a%252Fb.png"},
        {std::string("nul\0x", 5), "nul%00x.png"},
        {"tab\there", "tab%09here.png"},
        {"..", "...png"},
        {"trailing.", "trailing..png"},
        {"CON", "%43ON.png"},
        {"com1.x", "%63om1.x.png"},
        {"Ünïcode|ø", "Ünïcode_ø.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictures::PictureFileName(c.idString), c.fileName) << c.idString;

    // The second pass joins each name under /cache and normalizes it; the parent must still be
    // /cache, so no name may contain a separator or be a bare dot component.
    const fs::path folder = "/cache";
    for (const Case& c : cases) {
        // lexically_normal folds "." and ".." textually without touching the disk, so a name that
        // reduced to ".." would make the parent "/".
        const fs::path full = (folder / pictures::PictureFileName(c.idString)).lexically_normal();
        EXPECT_EQ(full.parent_path(), folder) << c.idString;
    }
}

TEST(PictureFileNameTest, LongIdsAreShortenedAndStayDistinct) {
    // Five thousand characters is far beyond common file name limits, so the name must be
    // shortened.
    const std::string a(5000, 'a');
    const std::string b = a + "b";
    const std::string nameA = pictures::PictureFileName(a);
    const std::string nameB = pictures::PictureFileName(b);
    // The two ids share their first 5000 characters, so the shortened name has to depend on the
    // whole id rather than a prefix.
    EXPECT_NE(nameA, nameB);
    EXPECT_LE(nameA.size(), 255u);
    EXPECT_EQ(nameA, pictures::PictureFileName(a));  // stable
    // Ids of 200 and 201 characters differ only in length; whichever of them is shortened must
    // still map to distinct names.
    EXPECT_NE(pictures::PictureFileName(std::string(200, 'x')), pictures::PictureFileName(std::string(201, 'x')));
}

// Fixture for the download path against the test service; served is counted from the service's
// handler thread, hence atomic.
class DownloadTest : public testing_core::PluginFixture {
protected:
    void ServePictures() {
        // The pattern mirrors the address GetPictureUrl builds, allowing an empty id segment;
        // every match gets the same PNG, so written files can be compared with PngBytes(0, 128,
        // 255).
        Service().Http().Get(R"(/platform/([^/]+)/id/([^/]*)/info/(show|hide))",
                             [this](const httplib::Request&, httplib::Response& response) {
                                 ++served;
                                 response.set_content(PngBytes(0, 128, 255), "image/png");
                             });
    }

    // Counts exact-path requests the service recorded, including ones it answered with an error.
    std::size_t RequestsTo(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : Service().Requests())
            if (request.path == path)
                ++count;
        return count;
    }

    std::size_t RequestsStartingWith(const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& request : Service().Requests())
            if (request.path.rfind(prefix, 0) == 0)
                ++count;
        return count;
    }

    // Downloads one picture and unloads, leaving its load step waiting in the host.
    void UnloadWithALoadStepWaiting() {
        ServePictures();
        Load();
        Quillframe::Pri record;
        record.name = "Late";
        record.idString = "Epic|late|0";
        record.platform = "Epic";
        record.id = "late";
        // The record is not in the store yet, so this call queues a download for the worker.
        plugin->GetPlayerImage(record);
        Unload();  // the worker finishes the download first
        // The single pending execute is the load step the worker handed to the host; the tests
        // below run it after Unload or after the plugin is destroyed.
        ASSERT_EQ(host->PendingExecutes(), 1u);
    }

    std::atomic<int> served{0};
    // Ann and Ben use different platforms, so both the Epic and the Steam address are expected to
    // be requested.
    const PlayerDesc ann{"Ann", "Epic|a1|0", 0};
    const PlayerDesc ben{"Ben", "Steam|b2|7", 1};

    // Sort events and the sorted text build a two-player roster before the scoreboard opens, so
    // the frames that follow have two players to picture.
    void OpenMatch() {
        host->FireSort(ann, ben);
        host->FireSortedIds("Epic|a1|0 Steam|b2|7");
        host->OpenScoreboard();
    }
};

TEST_F(DownloadTest, APictureIsFetchedOnceWrittenIndexedAndDrawn) {
    ServePictures();
    Load();
    OpenMatch();
    // Runs frames until two textures are drawn.
    const auto calls = FrameUntilTextures(2);
    ASSERT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const simhost::DrawCall& c) { return c.kind == simhost::DrawCall::Kind::Texture; }),
              2);
    // Five more frames with both pictures present must not trigger new requests; each address is
    // still counted once below.
    for (int i = 0; i < 5; ++i)
        host->RunFrame();

    EXPECT_EQ(RequestsTo("/platform/Epic/id/a1/info/show"), 1u);
    EXPECT_EQ(RequestsTo("/platform/Steam/id/b2/info/show"), 1u);
    EXPECT_EQ(ReadFile(CacheFolder() / "Epic_a1_0.png"), PngBytes(0, 128, 255));
    EXPECT_TRUE(fs::exists(CacheFolder() / "Steam_b2_7.png"));
    EXPECT_EQ(LogsContaining("[Quillframe] Downloading image for Ann | Epic | a1").size(), 1u);

    // The index is keyed by the full id text, each entry holding lastCached as whole epoch
    // seconds; the 30-second tolerance absorbs test run time.
    const nlohmann::json index = nlohmann::json::parse(ReadFile(CacheFolder() / "cache.json"));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(index.at("Epic|a1|0").at("lastCached").get<double>(), static_cast<double>(now), 30.0);
    EXPECT_TRUE(index.at("Steam|b2|7").at("lastCached").is_number_integer());
}

TEST_F(DownloadTest, MatchEndClearsEverythingAndTheNextMatchFetchesAgain) {
    ServePictures();
    Load();
    OpenMatch();
    FrameUntilTextures(2);
    WriteFile(PluginFolder() / "settings.json", "{}");  // a neighbour that must survive

    // Match end empties the cache folder down to a cache.json holding null and clears both
    // in-memory maps, while files beside the cache folder stay.
    host->MatchDestroyed();
    EXPECT_EQ(LogsContaining("[Quillframe] Cache cleared").size(), 1u);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(CacheFolder()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"cache.json"});
    EXPECT_EQ(ReadFile(CacheFolder() / "cache.json"), "null");
    EXPECT_TRUE(plugin->imageStore.empty());
    EXPECT_TRUE(plugin->cacheIndex.empty());
    EXPECT_TRUE(fs::exists(PluginFolder() / "settings.json"));

    // With the store cleared, the next match downloads again, bringing the Epic count to 2.
    OpenMatch();
    FrameUntilTextures(2);
    EXPECT_EQ(RequestsTo("/platform/Epic/id/a1/info/show"), 2u);
}

TEST_F(DownloadTest, AnErrorPageIsStoredOnceAndNeverDrawn) {
    // Every picture request gets a 404 with an HTML body.
    Service().Http().Get(R"(/platform/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html><body>Not found</body></html>", "text/html");
    });
    Load();
    OpenMatch();
    // Polls up to 200 frames, waiting 20 ms for host executes each time, until both entries reach
    // the store.
    for (int i = 0; i < 200 && plugin->imageStore.size() < 2; ++i) {
        host->RunFrame();
        host->WaitForExecutes(std::chrono::milliseconds(20));
    }
    // The error body still becomes a store entry even though it is not an image.
    ASSERT_EQ(plugin->imageStore.size(), 2u);
    // Frame after frame, entries whose image did not load are skipped when drawing.
    for (int i = 0; i < 5; ++i) {
        const auto calls = host->RunFrame();
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const simhost::DrawCall& c) {
            return c.kind == simhost::DrawCall::Kind::Texture;
        }));
    }
    EXPECT_EQ(RequestsTo("/platform/Epic/id/a1/info/show"), 1u);  // the unloadable handle stays
    // The body is written to disk as received; the 404 status does not stop the write.
    EXPECT_EQ(ReadFile(CacheFolder() / "Epic_a1_0.png"), "<html><body>Not found</body></html>");
}

TEST_F(DownloadTest, AFailingPlayerIsQueuedOnceAtATimeAndRetriedAfterEachFailure) {
    Load();  // nothing listens at the service address
    OpenMatch();
    // Polls up to 100 frames, 5 ms apart, until five connection failures are logged.
    for (int i = 0; i < 100 && LogsContaining("Failed to open URL: https://").size() < 5; ++i) {
        host->RunFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto failures = LogsContaining("[Quillframe] Failed to open URL: https://");
    ASSERT_GE(failures.size(), 5u);
    {
        // The queue is shared with the download worker, so it is read under workMutex.
        std::lock_guard<std::mutex> lock(plugin->workMutex);
        EXPECT_LE(plugin->downloadQueue.size(), 2u);  // never more than one entry per player
    }
}

TEST_F(DownloadTest, UnloadFinishesEveryQueuedDownload) {
    Service().Http().Get(R"(/platform/.*)", [](const httplib::Request&, httplib::Response& response) {
        // Each reply takes 150 ms, so the downloads are still queued or in flight when Unload
        // runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        response.set_content(PngBytes(1, 2, 3), "image/png");
    });
    Load();
    for (const char* name : {"One", "Two", "Three"}) {
        Quillframe::Pri record;
        record.name = name;
        record.idString = std::string("Epic|") + name + "|0";
        record.platform = "Epic";
        record.id = name;
        // Each first call returns nullptr because nothing is stored yet, and queues one download.
        EXPECT_EQ(plugin->GetPlayerImage(record), nullptr);
    }
    Unload();
    // Unload waits for all three: each address is requested and each download is logged.
    EXPECT_EQ(RequestsStartingWith("/platform/Epic/id/"), 3u);
    EXPECT_EQ(LogsContaining("[Quillframe] Downloading image for").size(), 3u);
}

TEST_F(DownloadTest, ALoadStepThatRunsAfterUnloadDoesNothing) {
    UnloadWithALoadStepWaiting();
    // The load step runs after Unload, creates no image and adds nothing to the store.
    host->RunPendingExecutes();
    EXPECT_EQ(host->LiveImages(), 0u);
    EXPECT_TRUE(plugin->imageStore.empty());
}

TEST_F(DownloadTest, ALoadStepThatRunsAfterThePluginIsGoneDoesNothing) {
    UnloadWithALoadStepWaiting();
    // The plugin is destroyed first; the step still runs, as the count of 1 shows, yet leaves no
    // live image.
    plugin.reset();
    EXPECT_EQ(host->RunPendingExecutes(), 1u);
    EXPECT_EQ(host->LiveImages(), 0u);
}

TEST_F(DownloadTest, RepliesPastTheCapAreRefused) {
    Service().Http().Get("/big", [](const httplib::Request&, httplib::Response& response) {
        // One byte over web::kMaxReplyBytes is refused as TooLarge with an empty body, while
        // exactly the cap is accepted in full.
        response.set_content(std::string(web::kMaxReplyBytes + 1, 'x'), "application/octet-stream");
    });
    Service().Http().Get("/exact", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(web::kMaxReplyBytes, 'x'), "application/octet-stream");
    });
    Load();
    // FetchReply is called directly on the service's https address, outside the plugin's worker.
    const std::string base = "https://" + Service().HostPort();
    const web::FetchResult big = web::FetchReply(base + "/big");
    EXPECT_EQ(big.status, web::FetchStatus::TooLarge);
    EXPECT_TRUE(big.body.empty());
    const web::FetchResult exact = web::FetchReply(base + "/exact");
    EXPECT_EQ(exact.status, web::FetchStatus::Ok);
    EXPECT_EQ(exact.body.size(), web::kMaxReplyBytes);
}

// Points the plugin's cache folder and index path at the fixture folder without loading the
// plugin, so index tests run without a download worker.
class CacheIndexTest : public testing_core::PluginFixture {
protected:
    void SetUp() override {
        Plugin().cacheFolder = CacheFolder();
        plugin->cacheIndexPath = CacheFolder() / "cache.json";
        fs::create_directories(CacheFolder());
        SetModuleConsole(host->Console());
    }
};

TEST_F(CacheIndexTest, WritesSortedIndentedEntriesAndNullWhenEmpty) {
    // An empty index is saved as the JSON literal null rather than {}.
    plugin->SaveCacheIndex();
    EXPECT_EQ(ReadFile(plugin->cacheIndexPath), "null");
    // Keys are written in sorted order with four-space indentation, so Epic precedes Steam
    // regardless of insertion order.
    plugin->cacheIndex = {{"Steam|2|0", 5}, {"Epic|1|0", 1700000000}};
    plugin->SaveCacheIndex();
    EXPECT_EQ(ReadFile(plugin->cacheIndexPath),
              "{\n    \"Epic|1|0\": {\n        \"lastCached\": 1700000000\n    },\n"
              "    \"Steam|2|0\": {\n        \"lastCached\": 5\n    }\n}");
    plugin->cacheIndex.clear();
    plugin->LoadCacheIndex();
    EXPECT_EQ(plugin->cacheIndex.size(), 2u);
    EXPECT_EQ(plugin->cacheIndex.at("Epic|1|0"), 1700000000);
}

TEST_F(CacheIndexTest, ReadsWhatItCanAndRaisesOnWhatItCannot) {
    struct Case {
        const char* text;
        bool raises;
        std::size_t entries;
    };
    // lastCached numbers are truncated toward zero (12.9 to 12, -3.7 to -3); text after the first
    // JSON value is ignored; entries read before a bad one are kept, so "a" stays when "b" throws;
    // a non-object top level, missing lastCached or non-numeric value throws a json exception.
    const Case cases[] = {
        {"null", false, 0},
        {R"({"a": {"lastCached": 12.9}, "b": {"lastCached": -3.7}})", false, 2},
        {R"({"a": {"lastCached": 1}} trailing words)", false, 1},
        {R"({"a": {"lastCached": 1}, "b": {}})", true, 1},
        {R"({"a": {"lastCached": 1}, "b": {"lastCached": "2"}})", true, 1},
        {R"({"a": {"lastCached": true}})", true, 0},
        {"not json", true, 0},
        {"", true, 0},
        {"[1, 2]", true, 0},
    };
    for (const Case& c : cases) {
        plugin->cacheIndex.clear();
        WriteFile(plugin->cacheIndexPath, c.text);
        if (c.raises)
            EXPECT_THROW(plugin->LoadCacheIndex(), nlohmann::json::exception) << c.text;
        else
            EXPECT_NO_THROW(plugin->LoadCacheIndex()) << c.text;
        // The entry count is checked after a throw as well, since a failed load can leave a
        // partial index.
        EXPECT_EQ(plugin->cacheIndex.size(), c.entries) << c.text;
    }
    WriteFile(plugin->cacheIndexPath, R"({"a": {"lastCached": 12.9}, "b": {"lastCached": -3.7}})");
    plugin->cacheIndex.clear();
    plugin->LoadCacheIndex();
    EXPECT_EQ(plugin->cacheIndex.at("a"), 12);
    EXPECT_EQ(plugin->cacheIndex.at("b"), -3);

    // A missing index file is not an error and leaves the index empty.
    fs::remove(plugin->cacheIndexPath);
    plugin->cacheIndex.clear();
    EXPECT_NO_THROW(plugin->LoadCacheIndex());
    EXPECT_TRUE(plugin->cacheIndex.empty());
}

TEST_F(CacheIndexTest, ClearRefusesAFolderOutsideTheExpectedPlace) {
    struct Case {
        fs::path cacheFolder;
        const char* message;
    };
    // Each case miscases exactly one ancestor of the cache folder and the message names that one,
    // so the ancestor names are compared case-sensitively.
    const Case cases[] = {
        {root / "bakkesmod" / "data" / "quillframe" / "cache",
         "[Quillframe] Cache directory is not within 'Quillframe'. Aborting cache clear."},
        {root / "bakkesmod" / "Data" / "Quillframe" / "cache",
         "[Quillframe] Cache directory is not within 'data'. Aborting cache clear."},
        {root / "BakkesMod" / "data" / "Quillframe" / "cache",
         "[Quillframe] Cache directory is not within 'bakkesmod'. Aborting cache clear."},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.cacheFolder);
        // keep.png and the one-entry index must both survive a refused clear.
        WriteFile(c.cacheFolder / "keep.png", "x");
        plugin->cacheFolder = c.cacheFolder;
        plugin->cacheIndex = {{"k", 1}};
        plugin->ClearCache();
        // The refusal is the last line logged.
        EXPECT_EQ(host->Logs().back(), c.message);
        EXPECT_TRUE(fs::exists(c.cacheFolder / "keep.png"));
        EXPECT_EQ(plugin->cacheIndex.size(), 1u);
    }
}

TEST_F(CacheIndexTest, AFailedClearIsLoggedAndLeavesTheIndex) {
    fs::remove_all(PluginFolder());
    // A file stands where the plugin folder should be, so the clear hits a filesystem error; it is
    // caught, logged with the ClearCache prefix, and the index is left as it was.
    WriteFile(PluginFolder(), "a file where the plugin folder should be");
    plugin->cacheIndex = {{"k", 1}};
    plugin->ClearCache();
    ASSERT_FALSE(host->Logs().empty());
    EXPECT_EQ(host->Logs().back().rfind("[Quillframe] Exception in ClearCache: ", 0), 0u) << host->Logs().back();
    EXPECT_EQ(plugin->cacheIndex.size(), 1u);
}

TEST_F(CacheIndexTest, AFileInPlaceOfTheCacheFolderIsReplaced) {
    fs::remove_all(CacheFolder());
    // A file where the cache folder should be is removed and replaced by a directory holding a
    // null index.
    WriteFile(CacheFolder(), "not a folder");
    plugin->ClearCache();
    EXPECT_TRUE(fs::is_directory(CacheFolder()));
    EXPECT_EQ(ReadFile(CacheFolder() / "cache.json"), "null");
}

}  // namespace
