// The module's exports, load and unload.

#include <cstring>

#include "PluginFixture.h"

namespace fs = std::filesystem;
using testing_core::WriteFile;

extern "C" {
// The module's exported C symbols are declared here so the tests can compare their addresses with
// the exports record and drive the module pointer directly.
std::uintptr_t getPlugin();
void deleteMe();
extern BakkesMod::Plugin::PluginInfo exports;
}

namespace {

TEST(ExportsTest, RecordNamesThePluginAndItsFunctions) {
    EXPECT_EQ(exports.apiBuildVersion, 95);
    EXPECT_STREQ(exports.className, "Quillframe");
    EXPECT_STREQ(exports.pluginName, "Quillframe");
    EXPECT_STREQ(exports.pluginVersion, "1.0.0.1158");
    EXPECT_EQ(exports.pluginType, 1);
    EXPECT_EQ(exports.initializeFunc, &getPlugin);
    EXPECT_EQ(exports.deleteFunc, &deleteMe);
}

class ModulePointerTest : public testing_core::PluginFixture {};

// getPlugin returns the address of the module's own PluginPointer, the same address on every call.
// deleteMe resets that pointer without touching any copies, and a later getPlugin puts a fresh
// object into it. The final deleteMe leaves the pointer empty again.
TEST_F(ModulePointerTest, OneObjectUntilDeleteMeThenAFreshOne) {
    deleteMe();  // on an empty pointer: nothing happens
    const std::uintptr_t first = getPlugin();
    const std::uintptr_t second = getPlugin();
    EXPECT_EQ(first, second);
    // This is a reference, not a copy, so it sees the resets that deleteMe and getPlugin make.
    auto& pointer = *reinterpret_cast<BakkesMod::Plugin::PluginPointer*>(first);
    ASSERT_TRUE(pointer);
    const BakkesMod::Plugin::PluginPointer hostCopy = pointer;  // the host keeps a copy
    // Two owners: the module's pointer and hostCopy.
    EXPECT_EQ(hostCopy.use_count(), 2);

    deleteMe();
    EXPECT_FALSE(pointer);
    EXPECT_EQ(hostCopy.use_count(), 1);  // the object lives on in the host's copy

    getPlugin();
    EXPECT_TRUE(pointer);
    EXPECT_NE(pointer.get(), hostCopy.get());
    deleteMe();
}

// Before onLoad the layout values are zero; the fallbacks only arrive with the first offsets
// fetch.
TEST_F(ModulePointerTest, TheObjectStartsWithItsDocumentedValues) {
    Quillframe& p = Plugin();
    EXPECT_EQ(p.scoreboardLeft.load(), 0.0f);
    EXPECT_EQ(p.yOffcenterOffset.load(), 0.0f);
    EXPECT_TRUE(p.showEpic && p.showSteam && p.showPSN && p.showXbox && p.showSwitch);
    EXPECT_EQ(p.blueColor.R, 255.0f);
    EXPECT_EQ(p.orangeColor.A, 255.0f);
    EXPECT_EQ(p.menuTitle, "Quillframe");
    EXPECT_FALSE(p.windowOpen);
    EXPECT_TRUE(p.cacheFolder.empty());
    EXPECT_EQ(p.SettingsPanelName(), "Quillframe");
    EXPECT_EQ(p.WindowMenuName(), "Quillframe");
    EXPECT_EQ(p.WindowTitle(), "Quillframe");
    EXPECT_TRUE(p.IsOverlayWindow());
    p.WindowOpened();
    EXPECT_TRUE(p.windowOpen);
    p.WindowClosed();
    EXPECT_FALSE(p.windowOpen);
}

class LoadTest : public testing_core::PluginFixture {};

// Destroyed on GameEvent_Soccar_TA is registered twice, first and last, and the order and kind of
// all seven hooks are checked. Load also creates the cache folder and sets the index path inside
// it.
TEST_F(LoadTest, RegistersSevenHooksInOrderThenTheDrawable) {
    Load();
    const std::vector<std::pair<std::string, simhost::HookKind>> expected = {
        {"Function TAGame.GameEvent_Soccar_TA.Destroyed", simhost::HookKind::Plain},
        {"Function TAGame.GFxData_Scoreboard_TA.UpdateSortedPlayerIDs", simhost::HookKind::CallerPost},
        {"Function TAGame.GameEvent_Soccar_TA.ScoreboardSort", simhost::HookKind::Caller},
        {"Function TAGame.PRI_TA.GetScoreboardStats", simhost::HookKind::Caller},
        {"Function TAGame.GFxData_GameEvent_TA.OnOpenScoreboard", simhost::HookKind::Plain},
        {"Function TAGame.GFxData_GameEvent_TA.OnCloseScoreboard", simhost::HookKind::Plain},
        {"Function TAGame.GameEvent_Soccar_TA.Destroyed", simhost::HookKind::Plain},
    };
    const auto hooks = host->Hooks();
    ASSERT_EQ(hooks.size(), expected.size());
    for (std::size_t i = 0; i < hooks.size(); ++i) {
        EXPECT_EQ(hooks[i].event, expected[i].first) << i;
        EXPECT_EQ(hooks[i].kind, expected[i].second) << i;
    }
    EXPECT_EQ(host->DrawableCount(), 1u);
    EXPECT_TRUE(fs::is_directory(CacheFolder()));
    EXPECT_EQ(plugin->cacheIndexPath, CacheFolder() / "cache.json");
}

// An existing index is read as it is, so its lastCached of 77 appears under the same key, and
// files already in the folder stay in place.
TEST_F(LoadTest, AnExistingCacheFolderIsUsedAsItIs) {
    WriteFile(CacheFolder() / "cache.json", R"({"Epic|1|0": {"lastCached": 77}})");
    WriteFile(CacheFolder() / "Epic_1_0.png", "picture");
    Load();
    EXPECT_EQ(plugin->cacheIndex.at("Epic|1|0"), 77);
    EXPECT_TRUE(fs::exists(CacheFolder() / "Epic_1_0.png"));
}

// The parse_error escapes onLoad, and the missing cache folder, hooks and worker thread show that
// the settings file is read before any of them.
TEST_F(LoadTest, ABrokenSettingsFileEndsTheLoadBeforeAnythingElse) {
    WriteFile(SettingsFile(), "{ not json");
    EXPECT_THROW(Plugin().onLoad(), nlohmann::json::parse_error);
    EXPECT_FALSE(fs::exists(CacheFolder()));
    EXPECT_TRUE(host->Hooks().empty());
    EXPECT_FALSE(plugin->workerThread.joinable());
}

// An entry without lastCached throws out_of_range after the folder is made but before any hook or
// the worker thread exists.
TEST_F(LoadTest, ABrokenCacheIndexEndsTheLoadAfterTheFolder) {
    WriteFile(CacheFolder() / "cache.json", R"({"Epic|1|0": {"when": 1}})");
    EXPECT_THROW(Plugin().onLoad(), nlohmann::json::out_of_range);
    EXPECT_TRUE(fs::is_directory(CacheFolder()));
    EXPECT_TRUE(host->Hooks().empty());
    EXPECT_FALSE(plugin->workerThread.joinable());
}

// With a plain file where the plugin folder should be, creating the cache folder fails, and the
// filesystem_error names create_directories and gives the cache folder as path1.
TEST_F(LoadTest, AFolderThatCannotBeCreatedEndsTheLoadNamingTheOperation) {
    WriteFile(PluginFolder(), "a file, not a folder");
    try {
        Plugin().onLoad();
        FAIL() << "load went on";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos) << error.what();
        EXPECT_EQ(error.path1(), CacheFolder());
    }
    EXPECT_TRUE(host->Hooks().empty());
}

// Unload joins the worker and layout threads, removes the files in the cache folder, writes the
// empty index as null and logs the clearing last.
TEST_F(LoadTest, UnloadJoinsBothThreadsAndClearsTheCache) {
    Load();
    WriteFile(CacheFolder() / "stale.png", "x");
    Unload();
    EXPECT_FALSE(plugin->workerThread.joinable());
    EXPECT_FALSE(plugin->layoutThread.joinable());
    EXPECT_FALSE(fs::exists(CacheFolder() / "stale.png"));
    EXPECT_EQ(testing_core::ReadFile(CacheFolder() / "cache.json"), "null");
    EXPECT_EQ(host->Logs().back(), "[Quillframe] Cache cleared");
}

// The handler sleeps 500 ms, and Unload returns only after the layout thread has received and
// applied the reply. Waiting for that also keeps the by-reference capture of answered valid.
TEST_F(LoadTest, UnloadWaitsForASlowLayoutFetch) {
    std::atomic<bool> answered{false};
    Service().Http().Get("/offsets", [&](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answered = true;
        response.set_content(R"({"scoreboardLeft": 500})", "application/json");
    });
    Load();
    Unload();
    EXPECT_TRUE(answered);
    EXPECT_EQ(plugin->scoreboardLeft.load(), 500.0f);
}

}  // namespace
