/*
 * Collects the windows whose title holds the game's name, minimises the first one found, then
 * opens the image file dialog.
 */
#include <vector>

#include "settings/Upload.h"

namespace {
constexpr std::size_t kTitleBufferBytes = 256;  // what the game's title fits in, and more
constexpr const char* kGameTitle = "Rocket League";
}  // namespace

platform::EnumResult FindGameWindows(platform::WindowHandle window, platform::EnumParam windows) {
    const std::string title = platform::WindowTitle(window, kTitleBufferBytes);
    if (title.find(kGameTitle) != std::string::npos)
        reinterpret_cast<std::vector<platform::WindowHandle>*>(windows)->push_back(window);
    return 1;
}

std::string PickImageFile() {
    std::vector<platform::WindowHandle> gameWindows;
    // The vector's address travels as the callback parameter and is cast back inside
    // FindGameWindows.
    platform::EnumerateWindows(&FindGameWindows, reinterpret_cast<platform::EnumParam>(&gameWindows));
    if (!gameWindows.empty())
        platform::MinimizeWindow(gameWindows.front());
    return platform::ShowOpenImageDialog();
}
