// settings.json: the five platform flags.

#include "PluginFixture.h"

namespace fs = std::filesystem;
using testing_core::ReadFile;
using testing_core::WriteFile;

namespace {

class SettingsTest : public testing_core::PluginFixture {
protected:
    // Writes the flags directly so tests can start from values that differ from the file.
    void SetFlags(bool epic, bool steam, bool psn, bool xbox, bool sw) {
        Plugin().showEpic = epic;
        plugin->showSteam = steam;
        plugin->showPSN = psn;
        plugin->showXbox = xbox;
        plugin->showSwitch = sw;
    }
    std::vector<bool> Flags() {
        return {plugin->showEpic, plugin->showSteam, plugin->showPSN, plugin->showXbox, plugin->showSwitch};
    }
};

TEST_F(SettingsTest, PathLivesInThePluginFolder) {
    EXPECT_EQ(Plugin().settingsPath, SettingsFile());
}

// Without a file every flag defaults to true, and loading does not create the file.
TEST_F(SettingsTest, NoFileMeansEverythingShownAndNothingWritten) {
    Plugin().LoadSettings();
    EXPECT_EQ(Flags(), std::vector<bool>(5, true));
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(SettingsTest, SavesAllFiveInKeyOrderAndReadsThemBack) {
    fs::create_directories(PluginFolder());
    SetFlags(true, false, true, false, false);
    plugin->SaveSettings();
    // Keys come out alphabetically with four-space indentation, so showPSN precedes showSteam
    // unlike the field order.
    EXPECT_EQ(ReadFile(SettingsFile()),
              "{\n    \"showEpic\": true,\n    \"showPSN\": true,\n    \"showSteam\": false,\n"
              "    \"showSwitch\": false,\n    \"showXbox\": false\n}");
    // Every flag is flipped before loading, proving the values come from the file.
    SetFlags(false, true, false, true, true);
    plugin->LoadSettings();
    EXPECT_EQ(Flags(), (std::vector<bool>{true, false, true, false, false}));

    // Nothing but the settings file is left behind in the folder.
    std::size_t files = 0;
    // A count of one shows SaveSettings leaves no temporary file next to the settings.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(PluginFolder()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsTest, ExtraMembersAreReadAndDroppedAtTheNextSave) {
    // Unknown members and text after the object are accepted; only the five known keys survive the
    // next save.
    WriteFile(SettingsFile(), R"({"showEpic": false, "showSteam": true, "showPSN": true, "showXbox": true,
                                  "showSwitch": true, "theme": "dark"} and then some)");
    Plugin().LoadSettings();
    EXPECT_FALSE(plugin->showEpic);
    plugin->SaveSettings();
    EXPECT_EQ(ReadFile(SettingsFile()).find("theme"), std::string::npos);
}

TEST_F(SettingsTest, ABrokenFileRaisesAndLeavesTheFlags) {
    // Empty, truncated, non-object, missing showSwitch, and string, number or null values all
    // throw: each flag must be a JSON boolean.
    const char* const broken[] = {
        "",
        "{",
        "[true, true, true, true, true]",
        R"({"showEpic": true, "showSteam": true, "showPSN": true, "showXbox": true})",
        R"({"showEpic": "true", "showSteam": true, "showPSN": true, "showXbox": true, "showSwitch": true})",
        R"({"showEpic": 1, "showSteam": true, "showPSN": true, "showXbox": true, "showSwitch": true})",
        R"({"showEpic": false, "showSteam": false, "showPSN": false, "showXbox": false, "showSwitch": null})",
    };
    for (const char* text : broken) {
        WriteFile(SettingsFile(), text);
        SetFlags(true, false, true, false, true);
        EXPECT_THROW(plugin->LoadSettings(), nlohmann::json::exception) << text;
        // Flags stay unchanged even in the last case, where four readable falses precede the null,
        // so no flag is assigned before all five are read.
        EXPECT_EQ(Flags(), (std::vector<bool>{true, false, true, false, true})) << text;
    }
}

TEST_F(SettingsTest, AnUnwritableFileIsNotReportedAndLeavesNoDebris) {
    // A non-empty folder where the file should be: the new text is written aside but
    // cannot replace it, so the write fails as a whole.
    WriteFile(SettingsFile() / "occupied", "x");
    SetFlags(false, true, true, true, true);
    plugin->SaveSettings();
    // The folder remains, the in-memory flag keeps its value, nothing is logged, and the text
    // written aside is removed.
    EXPECT_TRUE(fs::is_directory(SettingsFile()));
    EXPECT_FALSE(plugin->showEpic);
    EXPECT_TRUE(host->Logs().empty());
    for (const auto& entry : fs::directory_iterator(PluginFolder()))
        EXPECT_EQ(entry.path(), SettingsFile()) << "left behind: " << entry.path();
}

}  // namespace
