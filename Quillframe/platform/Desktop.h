#pragma once
// The desktop the plugin touches: the list of top-level windows, their titles,
// minimising one, the open-file dialog and the default browser.
//
// Windows builds call the operating system (DesktopWin32.cpp); every other build asks the
// host backend (DesktopHost.cpp), which lets the simulated host script the windows and
// the dialog's answer and record what was minimised and opened. The shapes follow the
// Win32 calls so that the code above them reads the same on both: a window is an opaque
// handle (an HWND on Windows), the enumeration callback takes an LPARAM-sized value.
//
// Threads: the host's GUI thread, except OpenWebAddress (any thread).

#include <cstdint>
#include <string>

namespace platform {

using WindowHandle = void*;             // HWND on Windows
using EnumParam = std::intptr_t;        // LPARAM
using EnumResult = int;                 // BOOL: nonzero goes on to the next window
using WindowEnumProc = EnumResult (*)(WindowHandle window, EnumParam param);

// Calls `proc` for each top-level window in the system's order until it returns 0.
// False when the enumeration could not run or was stopped by the callback.
bool EnumerateWindows(WindowEnumProc proc, EnumParam param);

// The window's title as GetWindowTextA gives it into a buffer of `capacity` bytes: ANSI
// text, cut to capacity - 1 bytes; empty for a window without one.
std::string WindowTitle(WindowHandle window, std::size_t capacity);

void MinimizeWindow(WindowHandle window);

// The modal open-file dialog for pictures, with no owner window. The chosen path (at
// most 259 bytes of ANSI text), or empty when cancelled or when the path does not fit.
std::string ShowOpenImageDialog();

// Opens `address` in the default browser as one argument, never through a shell, and
// returns without waiting for the browser.
void OpenWebAddress(const std::string& address);

}  // namespace platform
