#pragma once
// Choosing the player's own picture. The upload itself is
// Quillframe::UpdatePlayerProfilePicture (settings/UploadPicture.cpp).

#include <string>

#include "platform/Desktop.h"

// EnumerateWindows callback: adds `window` to the std::vector<platform::WindowHandle>
// whose address is `windows` when its title contains "Rocket League" (exact bytes).
// Always goes on to the next window.
platform::EnumResult FindGameWindows(platform::WindowHandle window, platform::EnumParam windows);

// Minimises the game's first window, so that the modal dialog is not hidden behind a
// full-screen game, and asks for a picture. Nothing restores the game window. The chosen
// path, or empty when cancelled. Host GUI thread; blocks it while the dialog is open.
std::string PickImageFile();
