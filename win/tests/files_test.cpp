// How the plugin's files and paths come out on Windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PluginFixture.h"

namespace fs = std::filesystem;

namespace {

using testing_core::ReadFile;

// Every line end is CR LF; no LF stands alone.
::testing::AssertionResult HasOnlyCrLfLineEnds(const std::string& text) {
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n')
            continue;
        if (i == 0 || text[i - 1] != '\r')
            return ::testing::AssertionFailure() << "bare LF at byte " << i << " of:\n" << text;
        ++lineEnds;
    }
    if (lineEnds == 0)
        return ::testing::AssertionFailure() << "no line ends at all in:\n" << text;
    return ::testing::AssertionSuccess();
}

class WindowsFilesTest : public testing_core::PluginFixture {};

TEST_F(WindowsFilesTest, SettingsAndCacheIndexAreWrittenWithCrLf) {
    Load();
    plugin->SaveSettings();
    {
        std::lock_guard<std::mutex> lock(plugin->cacheMutex);
        plugin->cacheIndex = {{"Steam|2|0", 5}, {"Epic|1|0", 1700000000}};
        plugin->SaveCacheIndex();
    }
    const std::string settings = ReadFile(SettingsFile());
    const std::string cache = ReadFile(plugin->cacheIndexPath);
    EXPECT_TRUE(HasOnlyCrLfLineEnds(settings));
    EXPECT_TRUE(HasOnlyCrLfLineEnds(cache));
    EXPECT_EQ(cache,
              "{\r\n    \"Epic|1|0\": {\r\n        \"lastCached\": 1700000000\r\n    },\r\n"
              "    \"Steam|2|0\": {\r\n        \"lastCached\": 5\r\n    }\r\n}");
}

// Files written on Windows read back: CR LF is whitespace to the JSON reader.
TEST_F(WindowsFilesTest, CrLfFilesLoadAgain) {
    Load();
    plugin->showSteam = false;
    plugin->SaveSettings();
    Unload();
    plugin.reset();
    Load();
    EXPECT_FALSE(plugin->showSteam);
}

// The host's image constructor takes 8-bit text. MinGW's standard library converts a
// wide path to UTF-8, so every path made of whole characters has an 8-bit form; only a
// path holding a lone UTF-16 surrogate (possible in NTFS names) has none.
TEST(WindowsPathTest, WidePathsNarrowToUtf8OrThrow) {
    struct Case {
        std::wstring wide;
        const char* narrow;  // nullptr: no 8-bit form
    };
    const Case cases[] = {
        {L"C:\\Users\\Player\\AppData\\Roaming\\bakkesmod\\data", "C:\\Users\\Player\\AppData\\Roaming\\bakkesmod\\data"},
        {L"C:\\Users\\Ren\u00e9e\\a.png", "C:\\Users\\Ren\xc3\xa9" "e\\a.png"},
        {L"C:\\\u73a9\u5bb6\\a.png", "C:\\\xe7\x8e\xa9\xe5\xae\xb6\\a.png"},
        {std::wstring(L"C:\\x") + wchar_t(0xD800) + L"\\a.png", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path path(c.wide);
        if (c.narrow == nullptr) {
            EXPECT_THROW(static_cast<void>(path.string()), std::exception);
        } else {
            EXPECT_EQ(path.string(), c.narrow);
        }
    }
}

}  // namespace

namespace {

// What the download does with such a path: the picture is fetched and written, then the
// load step logs and leaves the player without a picture.
TEST_F(WindowsFilesTest, APicturePathWithNo8BitFormIsLoggedAndNotLoaded) {
    Service().Http().Get(R"(/platform/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing_core::PngBytes(10, 20, 30), "image/png");
    });
    Load();
    plugin->cacheFolder = root / fs::path(std::wstring(L"cache-") + wchar_t(0xD800));
    Quillframe::Pri record;
    record.idString = "Epic|a1|0";
    record.id = "a1";
    record.platform = "Epic";
    record.name = "Alpha";
    QuillframeTestAccess::DownloadAndCacheImage(*plugin, record);
    host->RunPendingExecutes();
    EXPECT_EQ(LogsContaining("[Quillframe] Picture path for Alpha has no 8-bit form; not loaded.").size(), 1u);
    EXPECT_TRUE(plugin->imageStore.empty());
    EXPECT_EQ(host->LiveImages(), 0u);
}

}  // namespace
