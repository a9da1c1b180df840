// The Win32 desktop layer under Wine (its null display driver: real windows, no screen).

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Desktop.h"
#include "settings/Upload.h"

namespace {

struct WindowCloser {
    // unique_ptr calls this only for non-null handles, so a failed CreateWindowExA never reaches
    // DestroyWindow.
    void operator()(HWND window) const { DestroyWindow(window); }
};
using Window = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

Window MakeWindow(const std::string& title) {
    // The predefined STATIC class needs no registration. WS_VISIBLE makes the window a shown
    // top-level window, which the minimise tests then check with IsIconic.
    return Window(CreateWindowExA(0, "STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr));
}

platform::EnumResult CollectAll(platform::WindowHandle window, platform::EnumParam windows) {
    reinterpret_cast<std::vector<platform::WindowHandle>*>(windows)->push_back(window);
    // A nonzero result asks the enumeration to continue, so every top-level window is collected.
    return 1;
}

std::vector<platform::WindowHandle> GameWindows() {
    std::vector<platform::WindowHandle> found;
    // FindGameWindows is the filter the tests below check, called with the address of found as its
    // parameter.
    platform::EnumerateWindows(&FindGameWindows, reinterpret_cast<platform::EnumParam>(&found));
    return found;
}

TEST(DesktopTest, EnumerationSeesEveryTopLevelWindowAndTheGameOnesByTitle) {
    const Window other = MakeWindow("Notepad");
    const Window game = MakeWindow("Rocket League (64-bit, DX11, Cooked)");
    const Window lookalike = MakeWindow("rocket league");  // the match is on exact bytes
    ASSERT_TRUE(other && game && lookalike);
    std::vector<platform::WindowHandle> all;
    EXPECT_TRUE(platform::EnumerateWindows(&CollectAll, reinterpret_cast<platform::EnumParam>(&all)));
    for (HWND window : {other.get(), game.get(), lookalike.get()})
        EXPECT_NE(std::find(all.begin(), all.end(), window), all.end());
    // Only the exact title passes the filter: the lowercase lookalike and "Notepad" are both left
    // out.
    EXPECT_EQ(GameWindows(), std::vector<platform::WindowHandle>{game.get()});
}

TEST(DesktopTest, AStoppedEnumerationReportsFalse) {
    const Window window = MakeWindow("any");
    // The callback returns 0 on the first window it sees, which stops the enumeration early. The
    // window made above makes sure there is at least one.
    EXPECT_FALSE(platform::EnumerateWindows([](platform::WindowHandle, platform::EnumParam) { return 0; }, 0));
}

TEST(DesktopTest, TitlesAreCutToTheBuffer) {
    struct Case {
        std::string title;
        std::size_t capacity;
        std::string expected;
    };
    const std::string longTitle(300, 'x');
    // Results leave one slot of the capacity unused: 300 characters with capacity 256 come back as
    // 255, "Rocket League" with capacity 7 becomes the six characters "Rocket", and capacity 0
    // gives an empty string.
    const Case cases[] = {
        {"Rocket League", 256, "Rocket League"},
        {longTitle, 256, std::string(255, 'x')},
        {"Rocket League", 7, "Rocket"},
        {"", 256, ""},
        {"Rocket League", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.size());
        const Window window = MakeWindow(c.title);
        ASSERT_TRUE(window);
        EXPECT_EQ(platform::WindowTitle(window.get(), c.capacity), c.expected);
    }
}

// Answers the open-file dialog from another thread while it is open: types `file` and
// presses OK, or cancels when `file` is empty. A message box that the dialog raises over
// itself (a file that does not exist) is acknowledged, and the dialog then cancelled.
class DialogAnswerer {
public:
    // thread_ is declared after file_, done_ and answered_, so they are initialised before Run()
    // can read them; reordering the members would break this.
    explicit DialogAnswerer(std::string file) : file_(std::move(file)), thread_([this] { Run(); }) {}
    ~DialogAnswerer() {
        // Run() notices done_ within one sleep of up to 250 ms, so the join returns shortly after.
        done_ = true;
        thread_.join();
    }
    bool Answered() const { return answered_; }

private:
    static constexpr int kFileNameCombo = 0x47c;  // cmb13, the Explorer-style dialog
    static constexpr int kFileNameEdit = 0x480;   // edt1, the old-style dialog

    void Run() {
        bool typed = false;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // "#32770" is the standard dialog window class, so this also finds a message box
            // raised over the file dialog.
            HWND dialog = FindWindowA("#32770", nullptr);
            if (dialog == nullptr)
                continue;
            const bool fileDialog = GetDlgItem(dialog, kFileNameCombo) != nullptr ||
                                    GetDlgItem(dialog, kFileNameEdit) != nullptr;
            // Neither file-name control exists, so this is the message box, and OK acknowledges
            // it.
            if (!fileDialog) {
                PostMessageA(dialog, WM_COMMAND, IDOK, 0);  // the message box
            } else if (!typed && !file_.empty()) {
                // Only one of the two controls exists in a given dialog style; setting both covers
                // either style.
                SetDlgItemTextA(dialog, kFileNameCombo, file_.c_str());
                SetDlgItemTextA(dialog, kFileNameEdit, file_.c_str());
                PostMessageA(dialog, WM_COMMAND, IDOK, 0);
                typed = true;
            } else {
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            }
            answered_ = true;
            // Gives the dialog time to react before it is looked up again.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    std::string file_;
    std::atomic<bool> done_{false};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

TEST(DesktopTest, TheDialogReturnsTheChosenPictureOrNothing) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quillframe-dialog";
    std::filesystem::create_directories(folder);
    const std::string picture = (folder / "me.png").string();
    // The file only has to exist for the dialog to accept it; its contents are never read as an
    // image.
    std::ofstream(picture, std::ios::binary) << "png";
    {
        DialogAnswerer answerer(picture);
        EXPECT_EQ(platform::ShowOpenImageDialog(), picture);
    }
    {
        DialogAnswerer answerer("");
        EXPECT_EQ(platform::ShowOpenImageDialog(), "");
    }
    {
        // The dialog rejects the missing file with a message box. The answerer acknowledges it,
        // then cancels, so the result is empty.
        DialogAnswerer answerer((folder / "missing.png").string());  // the file must exist
        const std::string chosen = platform::ShowOpenImageDialog();
        EXPECT_EQ(chosen, "");
    }
    // Flags 0x1800 leave out OFN_NOCHANGEDIR: the dialog moved the process into the
    // folder, and Windows keeps a process's current folder from being removed.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(folder);
}

TEST(DesktopTest, PickingAPictureMinimisesTheFirstGameWindowOnly) {
    const Window first = MakeWindow("Rocket League (64-bit, DX11, Cooked)");
    const Window second = MakeWindow("Rocket League");
    const Window other = MakeWindow("Notepad");
    const std::vector<platform::WindowHandle> games = GameWindows();
    // Both titles must count as game windows here, so that the test can check which one of them is
    // minimised.
    ASSERT_EQ(games.size(), 2u);
    {
        DialogAnswerer answerer("");
        EXPECT_EQ(PickImageFile(), "");
        // Answered() shows the dialog really opened and was cancelled, so the empty result is not
        // from a dialog that never appeared.
        EXPECT_TRUE(answerer.Answered());
    }
    // The test expects only the first game window found by the enumeration to be minimised, and
    // the other two windows to stay as they were.
    EXPECT_TRUE(IsIconic(static_cast<HWND>(games[0])));
    EXPECT_FALSE(IsIconic(static_cast<HWND>(games[1])));
    EXPECT_FALSE(IsIconic(other.get()));
}

TEST(DesktopTest, MinimisingAWindowMakesItIconic) {
    const Window window = MakeWindow("Rocket League");
    ASSERT_FALSE(IsIconic(window.get()));
    platform::MinimizeWindow(window.get());
    EXPECT_TRUE(IsIconic(window.get()));
}

}  // namespace
