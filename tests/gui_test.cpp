// The settings panel, the plugin window and the own-picture upload, drawn into a real
// Dear ImGui context (simgui) over the simulated host, with the upload going to an HTTPS
// server on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "GuiHarness.h"
#include "Log.h"
#include "Quillframe.h"
#include "SimHost.h"
#include "TestHttpsServer.h"
#include "settings/BuiltInSettings.h"

namespace fs = std::filesystem;

namespace {

// Label of the window the harness wraps the panel in, and the label the tests find and click for
// the picture button. kBoundary must equal the boundary the plugin writes: the Content-Type header
// and the expected body length are both built from it.
const char* const kPanelWindow = "Settings";
const char* const kPickButton = "Set your own profile picture";
const char* const kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// A unique folder under the system temp directory, removed with everything in it when the object
// is destroyed. Each test gets its own, so settings files and pictures never carry over between
// tests.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern is passed as a writable
        // buffer through data() and then read back as the created path.
        std::string pattern = (fs::temp_directory_path() / "quillframe-gui-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload of remove_all reports failure instead of throwing, which keeps
        // the destructor from throwing during cleanup.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps the bytes as written. A missing file streams no characters, so the result
    // is an empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Truncation replaces earlier content. write() with an explicit size keeps NUL bytes that a
    // C-string write would stop at.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Logs after the first `from` lines.
std::vector<std::string> LogsSince(const simhost::SimHost& host, std::size_t from) {
    const std::vector<std::string> all = host.Logs();
    // Clamping `from` to the log count makes a start past the end give an empty vector instead of
    // an out-of-range iterator.
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// A plugin over the simulated host, its settings panel drawn into a headless context as
// a host frames it. Not loaded: load would start the layout fetch, whose log lines
// arrive from another thread at any time; the panel needs only the console.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SettingsFile() points into this folder, so it exists before any click writes settings
        // there.
        fs::create_directories(data.Path() / "Quillframe");
        plugin = Quillframe::Create();
        // The host's console and game are handed over before the module console is set and the
        // context attached, so the panel has them from its first frame.
        plugin->hostConsole = host.Console();
        plugin->hostGame = host.Game();
        SetModuleConsole(plugin->hostConsole);
        plugin->AttachGuiContext(gui.ContextAddress());
        // Every frame draws the settings panel inside a window titled kPanelWindow. Subclasses and
        // single tests replace this draw callback.
        gui.SetDraw([this] { gui.PanelWindow(kPanelWindow, [this] { plugin->DrawSettingsPanel(); }); });
    }

    void TearDown() override {
        // The reported build is module-wide, so a case that changed it would leak into later tests
        // without this reset. The module console is cleared before the plugin is destroyed.
        simgui::ResetReportedGuiBuild();
        SetModuleConsole(nullptr);
        plugin.reset();
    }

    fs::path SettingsFile() const { return data.Path() / "Quillframe" / "settings.json"; }

    // Declaration order matters: host is built from data.Path(), so data must exist first. Members
    // are destroyed in reverse order, so the folder is removed last.
    TempFolder data;
    simhost::SimHost host{data.Path()};
    simgui::GuiHarness gui;
    std::shared_ptr<Quillframe> plugin;
};

//-----------------------------------------------------------------------------
// The panel as drawn
//-----------------------------------------------------------------------------

struct DrawnItem {
    const char* type;
    const char* label;
    // False for items the Steam build draws disabled.
    bool enabledOnSteam;
};

// Expected items in draw order: the Donate button, the picture button, then one checkbox per
// platform.
const DrawnItem kPanelItems[] = {
    {"button", "Donate", true},  {"button", kPickButton, false}, {"checkbox", "Epic Games", true},
    {"checkbox", "Steam", false}, {"checkbox", "PSN", true},     {"checkbox", "Xbox", true},
    {"checkbox", "Switch", true},
};

TEST_F(GuiTest, PanelDrawsItsItemsInOrderAndDimsWhatTheBuildCannotUse) {
    for (const bool epic : {true, false}) {
        SCOPED_TRACE(epic ? "Epic build" : "Steam build");
        // The epic flag of the simulated host selects which build the plugin sees on the next
        // frame.
        host.State().epic = epic;
        gui.RunFrame();
        const std::vector<simgui::Item>& items = gui.Items();
        ASSERT_EQ(items.size(), std::size(kPanelItems));
        // The style alpha is read after the frame. A disabled item is drawn at half of it, e.g.
        // 1.0 gives 0.5.
        const float styleAlpha = ImGui::GetStyle().Alpha;
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(kPanelItems[i].label);
            EXPECT_EQ(items[i].type, kPanelItems[i].type);
            EXPECT_EQ(items[i].label, kPanelItems[i].label);
            // On the Epic build every item is enabled. On Steam only those with enabledOnSteam
            // are.
            const bool enabled = epic || kPanelItems[i].enabledOnSteam;
            EXPECT_EQ(items[i].enabled, enabled);
            EXPECT_FLOAT_EQ(items[i].alpha, enabled ? styleAlpha : styleAlpha * 0.5f);
            if (items[i].type == std::string("checkbox")) {
                EXPECT_TRUE(items[i].checked);  // every platform shows by default
            }
        }
    }
}

TEST_F(GuiTest, PanelTextsComeInOrderBetweenSeparators) {
    // Text capture makes the harness record drawn text, with checkboxes shown as "[x] label" and
    // separators as "----".
    gui.CaptureText(true);
    gui.RunFrame();
    const std::string text = gui.Text();
    const char* const inOrder[] = {
        "This plugin allows you to see all players' profile pictures on the scoreboard in-game.",
        "----",
        "This plugin requires a central server and CDN to function, which are not free.",
        "If you appreciate the plugin and want to support its continued availability, donations are greatly "
        "appreciated!",
        "Donate",
        "----",
        kPickButton,
        "----",
        "Render profile pictures for the following platforms:",
        "[x] Epic Games",
        "[x] Switch",
        "----",
        "Credits",
    };
    // Each piece is searched from just past the previous match, so order is checked but other text
    // may sit between pieces. The three "----" must therefore be three separate separators in this
    // order. Only the first and last checkboxes are listed.
    std::size_t at = 0;
    for (const char* piece : inOrder) {
        const std::size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << piece << "\nin:\n" << text;
        at = found + std::string(piece).size();
    }
}

//-----------------------------------------------------------------------------
// Platform checkboxes
//-----------------------------------------------------------------------------

struct FlagCase {
    const char* label;
    const char* key;
    // A pointer to the member's atomic flag, so one loop can read each platform setting on the
    // same plugin.
    std::atomic<bool> Quillframe::*flag;
};

// Each platform pairs its checkbox label with its settings.json key and member flag.
const FlagCase kFlags[] = {
    {"Epic Games", "showEpic", &Quillframe::showEpic}, {"Steam", "showSteam", &Quillframe::showSteam},
    {"PSN", "showPSN", &Quillframe::showPSN},          {"Xbox", "showXbox", &Quillframe::showXbox},
    {"Switch", "showSwitch", &Quillframe::showSwitch},
};

// settings.json's content with every flag on but `offKey`.
nlohmann::json SettingsWith(const char* offKey) {
    // For each of the five keys the value is true unless it names offKey; nullptr leaves all five
    // true. For example, "showPSN" gives showPSN false and the other four true.
    nlohmann::json document;
    for (const char* key : {"showEpic", "showSteam", "showPSN", "showXbox", "showSwitch"})
        document[key] = offKey == nullptr || std::string(offKey) != key;
    return document;
}

nlohmann::json ReadSettings(const fs::path& path) {
    // With exceptions off, a missing or malformed file yields a discarded value that equals no
    // expected document. The assertion then fails instead of the test aborting.
    return nlohmann::json::parse(ReadFile(path), nullptr, /*allow_exceptions=*/false);
}

TEST_F(GuiTest, EachCheckboxRewritesSettingsInTheFrameOfTheClickAndAgainWhenToggledBack) {
    // The Epic build enables every checkbox, including Steam.
    host.State().epic = true;
    gui.RunFrame();
    for (const FlagCase& flag : kFlags) {
        SCOPED_TRACE(flag.label);
        // Removing the file first means the comparison sees only what this click wrote.
        fs::remove(SettingsFile());
        ASSERT_TRUE(gui.Click(flag.label));
        // `*plugin` reaches the object through the shared_ptr, then `.*flag.flag` selects the
        // member. Each flag starts true, so the first click turns it off.
        EXPECT_FALSE((*plugin.*flag.flag).load());
        EXPECT_EQ(ReadSettings(SettingsFile()), SettingsWith(flag.key));
        ASSERT_TRUE(gui.FindItem(flag.label).has_value());
        EXPECT_FALSE(gui.FindItem(flag.label)->checked);  // drawn with the new value in that frame

        fs::remove(SettingsFile());
        // The second click turns the flag back on, and the file must again hold all five keys
        // true.
        ASSERT_TRUE(gui.Click(flag.label));
        EXPECT_TRUE((*plugin.*flag.flag).load());
        EXPECT_EQ(ReadSettings(SettingsFile()), SettingsWith(nullptr));
        EXPECT_TRUE(gui.FindItem(flag.label)->checked);
    }
}

TEST_F(GuiTest, FramesWithoutAClickWriteNothing) {
    gui.RunFrames(3);
    ASSERT_TRUE(gui.FindItem("PSN").has_value());
    // Two pixels inside the PSN checkbox's top-left corner, with the button up.
    gui.SetMouse(ImVec2(gui.FindItem("PSN")->min.x + 2.0f, gui.FindItem("PSN")->min.y + 2.0f), false);
    gui.RunFrames(3);  // hovering is not clicking
    EXPECT_FALSE(fs::exists(SettingsFile()));
    // The default stays on because no click reached the checkbox.
    EXPECT_TRUE(plugin->showPSN.load());
}

//-----------------------------------------------------------------------------
// Steam build: disabled items ignore clicks, the others still work
//-----------------------------------------------------------------------------

TEST_F(GuiTest, OnTheSteamBuildDisabledItemsIgnoreClicksWhileOthersWork) {
    host.State().epic = false;
    // A matching game window and an existing picked file are set up, so any reaction to the
    // disabled picture button would show as a dialog, a minimised window or a queued execute.
    host.State().windows = {"Rocket League (64-bit, DX11, Cooked)"};
    host.State().pickFile = (data.Path() / "picture.png").string();
    WriteFile(*host.State().pickFile, "png");
    gui.RunFrame();

    // Click() only reports that the item was found and clicked. The disabled checkbox must keep
    // its value and write no settings.
    ASSERT_TRUE(gui.Click("Steam"));
    EXPECT_TRUE(plugin->showSteam.load());
    EXPECT_FALSE(fs::exists(SettingsFile()));
    EXPECT_TRUE(gui.FindItem("Steam")->checked);

    ASSERT_TRUE(gui.Click(kPickButton));
    EXPECT_EQ(host.DialogsShown(), 0u);
    EXPECT_TRUE(host.MinimizedWindows().empty());
    EXPECT_EQ(host.PendingExecutes(), 0u);

    // Enabled items still work on Steam: PSN writes settings with only showPSN off.
    ASSERT_TRUE(gui.Click("PSN"));
    EXPECT_FALSE(plugin->showPSN.load());
    EXPECT_EQ(ReadSettings(SettingsFile()), SettingsWith("showPSN"));

    ASSERT_TRUE(gui.Click("Donate"));
    EXPECT_EQ(host.OpenedAddresses(), std::vector<std::string>{DonateAddress()});
}

TEST_F(GuiTest, DonateOpensTheAddressOnceAsItIs) {
    gui.RunFrame();
    ASSERT_TRUE(gui.Click("Donate"));
    EXPECT_EQ(host.OpenedAddresses(), std::vector<std::string>{DonateAddress()});
    EXPECT_TRUE(host.Commands().empty());  // nothing goes through the console
}

//-----------------------------------------------------------------------------
// The plugin window
//-----------------------------------------------------------------------------

// Draws the plugin window the way the host does: only while the host has it open, and
// a "togglemenu" command closes it before the next frame draws.
class WindowTest : public GuiTest {
protected:
    // Replaces the panel-only draw with the host-like frame below.
    void SetUp() override {
        GuiTest::SetUp();
        gui.SetDraw([this] { DrawHostFrame(); });
    }

    void Open() {
        // Both the host's open state and the plugin's notification are needed; DrawHostFrame draws
        // nothing while hostOpen is false.
        hostOpen = true;
        plugin->WindowOpened();
    }

    void DrawHostFrame() {
        // Only commands issued since the previous frame are handled. A toggle for this plugin's
        // menu name closes an open window before anything is drawn, as the host would.
        const std::vector<simhost::Command> commands = host.Commands();
        for (std::size_t i = handledCommands; i < commands.size(); ++i) {
            if (commands[i].text == "togglemenu " + plugin->WindowMenuName() && hostOpen) {
                hostOpen = false;
                plugin->WindowClosed();
            }
        }
        handledCommands = commands.size();
        if (!hostOpen)
            return;
        // Collapse state is applied every frame, so a case can change it between frames.
        ImGui::SetNextWindowCollapsed(collapsed);
        // FirstUseEver sets the position and size only the first time. The window spans 40 to 1040
        // horizontally and 40 to 740 vertically, which the input-blocking test relies on.
        ImGui::SetNextWindowPos(ImVec2(40.0f, 40.0f), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(1000.0f, 700.0f), ImGuiCond_FirstUseEver);
        plugin->DrawWindow();
        // A command count higher than at the frame's start means DrawWindow sent one; that frame's
        // number is recorded.
        if (host.Commands().size() > commands.size())
            commandFrames.push_back(gui.FrameCount());
    }

    bool hostOpen = false;
    bool collapsed = false;
    std::size_t handledCommands = 0;
    std::vector<std::uint64_t> commandFrames;
};

TEST_F(WindowTest, TheCloseControlSendsTheToggleCommandOnceInTheFrameOfTheClick) {
    Open();
    gui.RunFrame();
    ASSERT_TRUE(gui.FindItem("Donate").has_value());  // the panel is inside the window
    // The frame count before the click; the harness spends frames on the click itself.
    const std::uint64_t clickStart = gui.FrameCount();
    ASSERT_TRUE(gui.ClickWindowClose(plugin->WindowTitle()));
    gui.RunFrames(3);

    const std::vector<simhost::Command> commands = host.Commands();
    // One command across the click and three more frames: the toggle is sent once and not
    // repeated.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].text, "togglemenu Quillframe");
    EXPECT_TRUE(commands[0].log);
    EXPECT_EQ(commandFrames, std::vector<std::uint64_t>{clickStart + 2});  // hover, press, release
    // The frame after the command handles the toggle, closes the window and draws nothing.
    EXPECT_FALSE(plugin->windowOpen);
    EXPECT_TRUE(gui.Items().empty());
}

TEST_F(WindowTest, WhetherAFrameSendsTheCommandDependsOnVisibilityAndTheOpenFlag) {
    struct Case {
        const char* name;
        bool collapsed;
        bool windowOpen;
        std::size_t commands;
    };
    const Case cases[] = {
        {"open and visible", false, true, 0},
        {"collapsed, flag cleared", true, false, 0},  // not visible: nothing is drawn or sent
        {"visible, flag cleared", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostOpen = true;
        collapsed = c.collapsed;
        // The plugin's open flag is set directly to model the window's close control having
        // cleared it.
        plugin->windowOpen = c.windowOpen;
        // Marks earlier commands handled, so the toggle sent by the "visible, flag cleared" case
        // cannot close the window for a later frame.
        handledCommands = host.Commands().size();
        const std::size_t before = host.Commands().size();
        gui.RunFrame();
        EXPECT_EQ(host.Commands().size() - before, c.commands);
        // Panel items appear only when the window is expanded.
        EXPECT_EQ(gui.FindItem("Donate").has_value(), !c.collapsed);
    }
}

TEST_F(WindowTest, InputIsBlockedWhileTheMouseIsOverTheWindow) {
    Open();
    gui.RunFrame();
    // Inside the window's 40 to 1040 by 40 to 740 area. Two frames let the hover state settle
    // before the check.
    gui.SetMouse(ImVec2(500.0f, 300.0f), false);
    gui.RunFrames(2);
    EXPECT_TRUE(plugin->WantsInputBlocked());
    // Outside the window in both directions.
    gui.SetMouse(ImVec2(1200.0f, 1000.0f), false);
    gui.RunFrames(2);
    EXPECT_FALSE(plugin->WantsInputBlocked());
    EXPECT_TRUE(plugin->IsOverlayWindow());
}

//-----------------------------------------------------------------------------
// Dear ImGui build check
//-----------------------------------------------------------------------------

TEST_F(GuiTest, AHostWithAnotherDearImGuiBuildGetsNothingDrawnAndOneLogLine) {
    struct Case {
        const char* name;
        std::optional<host::GuiBuild> reported;
        const char* logStart;
    };
    // Each variant differs from this build in exactly one field: the version number is one higher,
    // or the context size is eight bytes larger.
    host::GuiBuild otherVersion = host::ThisGuiBuild();
    otherVersion.versionNum += 1;
    host::GuiBuild otherContext = host::ThisGuiBuild();
    otherContext.contextSize += 8;
    const Case cases[] = {
        {"another version", otherVersion, "[Quillframe] The host runs Dear ImGui"},
        {"another context layout", otherContext, "[Quillframe] The host runs Dear ImGui"},
        {"no build reported", std::nullopt, "[Quillframe] The host does not tell its Dear ImGui build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simgui::ResetReportedGuiBuild();
        // Reset and reattach with the matching build, so each case starts from an accepted
        // context.
        plugin->AttachGuiContext(gui.ContextAddress());  // accepted: the log starts afresh
        const std::size_t logsBefore = host.Logs().size();
        // nullopt models a host that reports no build at all.
        simgui::SetReportedGuiBuild(c.reported);
        // Two attaches with the same mismatch must still give a single log line.
        plugin->AttachGuiContext(gui.ContextAddress());  // once per interface
        plugin->AttachGuiContext(gui.ContextAddress());
        // Draws both the panel and a window whose open flag is cleared. With a matching build this
        // would send the toggle command; here neither draws nor sends anything.
        gui.SetDraw([this] {
            gui.PanelWindow(kPanelWindow, [this] { plugin->DrawSettingsPanel(); });
            plugin->windowOpen = false;
            plugin->DrawWindow();
        });
        gui.RunFrame();
        EXPECT_TRUE(gui.Items().empty());
        EXPECT_TRUE(host.Commands().empty());
        EXPECT_FALSE(plugin->WantsInputBlocked());
        const std::vector<std::string> logs = LogsSince(host, logsBefore);
        ASSERT_EQ(logs.size(), 1u);
        // rfind with position 0 matches only at the start, so this checks the log line's prefix.
        EXPECT_EQ(logs[0].rfind(c.logStart, 0), 0u) << logs[0];
    }
}

//-----------------------------------------------------------------------------
// Picking the picture
//-----------------------------------------------------------------------------

TEST_F(GuiTest, TheDialogMinimisesTheFirstGameWindowFoundByItsTitle) {
    const std::string longTail(242, 'a');  // + "Rocket League" = 255 bytes: still read whole
    const std::string tooLong(243, 'a');   // 256 bytes: the title buffer cuts the last letter
    struct Case {
        const char* name;
        std::vector<std::string> windows;
        std::vector<std::string> minimised;
    };
    // Matching is case-sensitive and takes the first window whose title contains "Rocket League".
    // Titles longer than the read buffer lose their end.
    const Case cases[] = {
        {"no windows", {}, {}},
        {"other case is another title", {"Steam", "rocket league", "ROCKET LEAGUE"}, {}},
        {"first of several", {"Discord", "Rocket League (64-bit, DX11, Cooked)", "Rocket League"},
         {"Rocket League (64-bit, DX11, Cooked)"}},
        {"anywhere in the title", {"Epic Games Launcher - Rocket League"}, {"Epic Games Launcher - Rocket League"}},
        {"fits the title buffer", {longTail + "Rocket League"}, {longTail + "Rocket League"}},
        {"cut by the title buffer", {tooLong + "Rocket League"}, {}},
    };
    host.State().epic = true;
    // No picked file models a cancelled dialog; the game window is still minimised before the
    // dialog opens.
    host.State().pickFile = std::nullopt;
    gui.RunFrame();
    // MinimizedWindows() accumulates across clicks, so each case compares only the entries added
    // since the previous one.
    std::size_t minimisedBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.State().windows = c.windows;
        ASSERT_TRUE(gui.Click(kPickButton));
        const std::vector<std::string> all = host.MinimizedWindows();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(minimisedBefore), all.end()),
                  c.minimised);
        minimisedBefore = all.size();
    }
}

TEST_F(GuiTest, ACancelledDialogSendsNothingAndLogsNothing) {
    testsupport::TestHttpsServer server;
    server.Start();
    // Points the plugin's service host and CA file at the loopback server, so any request the
    // plugin made would be recorded there.
    testsupport::ScopedEnv serviceHost("QUILLFRAME_SERVICE_HOST", server.HostPort());
    testsupport::ScopedEnv caFile("QUILLFRAME_CA_FILE", server.CaFile());
    host.State().epic = true;
    host.State().windows = {"Rocket League (64-bit, DX11, Cooked)"};
    host.State().pickFile = std::nullopt;
    gui.RunFrame();
    const std::size_t logsBefore = host.Logs().size();

    ASSERT_TRUE(gui.Click(kPickButton));
    EXPECT_EQ(host.DialogsShown(), 1u);
    EXPECT_EQ(host.MinimizedWindows(), std::vector<std::string>{"Rocket League (64-bit, DX11, Cooked)"});
    // Zero queued executes means no upload was scheduled for the game thread.
    EXPECT_EQ(host.RunPendingExecutes(), 0u);
    EXPECT_TRUE(LogsSince(host, logsBefore).empty());
    EXPECT_TRUE(server.Requests().empty());
}

//-----------------------------------------------------------------------------
// The upload
//-----------------------------------------------------------------------------

struct Part {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

// The service's upload endpoint: answers with `status` and keeps each request's form
// parts in order. cpp-httplib parses a multipart body while reading it and never hands
// out the raw bytes, so the body is checked as its parts (names, file name, type,
// content, order) plus its exact length from Content-Length.
class UploadService {
public:
    explicit UploadService(int status) {
        server_.Http().Post("/upload", [this, status](const httplib::Request&, httplib::Response& response,
                                                      const httplib::ContentReader& reader) {
            std::vector<Part> parts;
            // The first callback opens a new Part for each form-part header. The second appends
            // content bytes to the most recent part.
            reader(
                [&parts](const httplib::MultipartFormData& header) {
                    parts.push_back(Part{header.name, header.filename, header.content_type, {}});
                    return true;
                },
                [&parts](const char* data, std::size_t length) {
                    parts.back().content.append(data, length);
                    return true;
                });
            {
                // The handler runs on a server thread while the test reads Uploads(), so both
                // sides take the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                uploads_.push_back(std::move(parts));
            }
            response.status = status;
            // Statuses below 400 answer "ok", others "no".
            response.set_content(status < 400 ? "ok" : "no", "text/plain");
        });
        // The server starts only after the route is registered, so no request can arrive unrouted.
        server_.Start();
    }

    testsupport::TestHttpsServer& Server() { return server_; }
    std::vector<std::vector<Part>> Uploads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy taken under the lock, so callers never see a vector another thread is
        // appending to.
        return uploads_;
    }

private:
    testsupport::TestHttpsServer server_;
    mutable std::mutex mutex_;
    std::vector<std::vector<Part>> uploads_;
};

std::string ExpectedBody(const std::string& picture, const std::string& fileName, const std::string& id) {
    // The file part comes first, labelled image/jpeg whatever the file is, then the id part, and
    // the closing boundary ends with "--". Only its length is compared, against Content-Length.
    const std::string b = kBoundary;
    return "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"pfp\"; filename=\"" + fileName + "\"\r\n" +
           "Content-Type: image/jpeg\r\n\r\n" + picture + "\r\n" + "--" + b + "\r\n" +
           "Content-Disposition: form-data; name=\"id\"\r\n\r\n" + id + "\r\n" + "--" + b + "--\r\n";
}

// A PNG signature and chunk header, with bytes that a text-based body builder would
// lose or a naive parser would trip on: NUL, CR LF, a dash run that is no boundary.
std::string PngBytes() {
    // Forty bytes. The first NUL is at index 8, so a C-string copy would keep only the first eight
    // bytes.
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0,    0,   0,   1,   0,    0,    0,    1,    8, 6, 0, 0,  0,   0x1f, 0x15, 0xc4,
                                   0x89, '\r', '\n', '-', '-', '-', '-', 0xff};
    // Built from the array's full size, so embedded NULs stay in the string.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

class UploadTest : public GuiTest {
protected:
    // Picks `file` in the dialog and runs the game thread's share of the upload here.
    void UploadThroughThePanel(const fs::path& file, const std::string& localId) {
        host.State().epic = true;
        // The host's local id is what the plugin turns into the id field.
        host.State().localId = localId;
        host.State().pickFile = file.string();
        gui.RunFrame();
        ASSERT_TRUE(gui.Click(kPickButton));
        // Exactly one queued execute is expected; running it here performs the upload
        // synchronously from the test's view.
        EXPECT_EQ(host.RunPendingExecutes(), 1u);
    }
};

TEST_F(UploadTest, ThePictureReachesTheServiceWithTheExactBody) {
    struct Case {
        const char* name;
        std::string fileName;
        std::string picture;
        std::string localId;
        std::string id;
    };
    // The id is the text after the first bar, up to the next bar if any: "Epic|0123456789abcdef|0"
    // gives "0123456789abcdef". An id without bars is sent whole.
    const Case cases[] = {
        {"a PNG, still labelled image/jpeg", "my picture.png", PngBytes(), "Epic|0123456789abcdef|0",
         "0123456789abcdef"},
        {"an empty file", "empty.jpg", "", "Steam|76561198000000000", "76561198000000000"},
        {"an id without bars", "face.jpeg", std::string("\xff\xd8\xff\xe0", 4), "plainid", "plainid"},
    };
    UploadService service(200);
    testsupport::ScopedEnv serviceHost("QUILLFRAME_SERVICE_HOST", service.Server().HostPort());
    testsupport::ScopedEnv caFile("QUILLFRAME_CA_FILE", service.Server().CaFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the server's record makes Requests() hold only this case's request.
        service.Server().ClearRequests();
        const std::size_t uploadsBefore = service.Uploads().size();
        const std::size_t logsBefore = host.Logs().size();
        fs::create_directories(data.Path() / "Pictures");
        const fs::path file = data.Path() / "Pictures" / c.fileName;
        WriteFile(file, c.picture);

        UploadThroughThePanel(file, c.localId);

        const std::vector<testsupport::RecordedRequest> requests = service.Server().Requests();
        ASSERT_EQ(requests.size(), 1u);
        const testsupport::RecordedRequest& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/upload");
        EXPECT_EQ(request.headers.find("Content-Type")->second, std::string("multipart/form-data; boundary=") + kBoundary);
        EXPECT_EQ(request.headers.find("User-Agent")->second, "Quillframe/1.0");
        const std::string expected = ExpectedBody(c.picture, c.fileName, c.id);
        // The raw body is not available, so its exact size is checked through Content-Length
        // against the built expected body.
        EXPECT_EQ(request.headers.find("Content-Length")->second, std::to_string(expected.size()));

        const std::vector<std::vector<Part>> uploads = service.Uploads();
        ASSERT_EQ(uploads.size(), uploadsBefore + 1);
        const std::vector<Part>& parts = uploads.back();
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].name, "pfp");
        EXPECT_EQ(parts[0].filename, c.fileName);  // the base name: no folders leave the machine
        EXPECT_EQ(parts[0].contentType, "image/jpeg");
        EXPECT_EQ(parts[0].content, c.picture);
        EXPECT_EQ(parts[1].name, "id");
        EXPECT_EQ(parts[1].filename, "");
        EXPECT_EQ(parts[1].content, c.id);

        // The id and the full local path are logged before the success line.
        const std::vector<std::string> expectedLogs = {"Current player ID: " + c.id, "imageFilePath: " + file.string(),
                                                       "Profile picture uploaded successfully"};
        EXPECT_EQ(LogsSince(host, logsBefore), expectedLogs);
    }
}

TEST_F(UploadTest, AnErrorStatusFromTheServiceStillCountsAsUploaded) {
    // The service answers 500 for every upload.
    UploadService service(500);
    testsupport::ScopedEnv serviceHost("QUILLFRAME_SERVICE_HOST", service.Server().HostPort());
    testsupport::ScopedEnv caFile("QUILLFRAME_CA_FILE", service.Server().CaFile());
    const fs::path file = data.Path() / "face.jpg";
    WriteFile(file, "jpeg");
    const std::size_t logsBefore = host.Logs().size();

    UploadThroughThePanel(file, "Epic|abc|0");

    EXPECT_EQ(service.Uploads().size(), 1u);
    const std::vector<std::string> logs = LogsSince(host, logsBefore);
    ASSERT_FALSE(logs.empty());
    // The status is not checked: a 500 answer still ends with the success line.
    EXPECT_EQ(logs.back(), "Profile picture uploaded successfully");
}

TEST_F(UploadTest, FailuresAreLoggedAndNothingReachesTheService) {
    UploadService service(200);
    // Only the CA file is set here; the service host is set per case.
    testsupport::ScopedEnv caFile("QUILLFRAME_CA_FILE", service.Server().CaFile());
    const fs::path picture = data.Path() / "face.jpg";
    WriteFile(picture, "jpeg");
    struct Case {
        const char* name;
        std::string serviceHost;
        fs::path file;
        const char* lastLog;
        std::size_t uploads;
    };
    // One case opens a missing file. The other points at a loopback port with no listener; there
    // the request fails with the picture intact.
    const Case cases[] = {
        {"the file is gone", service.Server().HostPort(), data.Path() / "missing.jpg", "Failed to open image file", 0},
        {"nothing listens", "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()), picture,
         "HttpSendRequest failed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set inside the loop, so each case overrides the service host for its own upload only.
        testsupport::ScopedEnv serviceHost("QUILLFRAME_SERVICE_HOST", c.serviceHost);
        const std::size_t uploadsBefore = service.Uploads().size();
        const std::size_t logsBefore = host.Logs().size();

        UploadThroughThePanel(c.file, "Epic|abc|0");

        EXPECT_EQ(service.Uploads().size() - uploadsBefore, c.uploads);
        // The id and path are logged before each failure, so each case expects exactly three
        // lines.
        const std::vector<std::string> expectedLogs = {"Current player ID: abc", "imageFilePath: " + c.file.string(),
                                                       c.lastLog};
        EXPECT_EQ(LogsSince(host, logsBefore), expectedLogs);
    }
}

}  // namespace
