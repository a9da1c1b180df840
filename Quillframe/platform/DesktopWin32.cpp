// The desktop through Win32, for the Windows build.

#include "platform/Desktop.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>

namespace platform {
namespace {

constexpr DWORD kFileDialogFlags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;  // 0x1800
static_assert(kFileDialogFlags == 0x1800, "dialog flags");
#if defined(_WIN64)
static_assert(sizeof(OPENFILENAMEA) == 152, "the dialog expects the 64-bit structure");
#endif

// EnumWindows wants a CALLBACK with HWND and LPARAM; ours has the platform-neutral
// shape, so one trampoline carries it through.
struct Enumeration {
    WindowEnumProc proc;
    EnumParam param;
};

BOOL CALLBACK ForwardWindow(HWND window, LPARAM data) {
    const auto* enumeration = reinterpret_cast<const Enumeration*>(data);
    return enumeration->proc(window, enumeration->param) != 0 ? TRUE : FALSE;
}

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One browser launch on a thread of its own: ShellExecuteW can take seconds (it may
// start COM servers), and the GUI thread must not wait for it. The thread holds a
// reference on this module until it ends, so unloading the plugin meanwhile is safe.
struct BrowserLaunch {
    std::wstring address;
    HMODULE module = nullptr;
};

DWORD WINAPI LaunchBrowser(LPVOID data) {
    std::unique_ptr<BrowserLaunch> launch(static_cast<BrowserLaunch*>(data));
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", launch->address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com))
        CoUninitialize();
    const HMODULE module = launch->module;
    launch.reset();
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool EnumerateWindows(WindowEnumProc proc, EnumParam param) {
    Enumeration enumeration{proc, param};
    return EnumWindows(&ForwardWindow, reinterpret_cast<LPARAM>(&enumeration)) != FALSE;
}

std::string WindowTitle(WindowHandle window, std::size_t capacity) {
    if (capacity == 0)
        return {};
    std::string title(capacity, '\0');
    const int length = GetWindowTextA(static_cast<HWND>(window), title.data(), static_cast<int>(capacity));
    title.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return title;
}

void MinimizeWindow(WindowHandle window) { ShowWindow(static_cast<HWND>(window), SW_MINIMIZE); }

std::string ShowOpenImageDialog() {
    char file[MAX_PATH] = {};  // 260 bytes, empty: no file proposed
    OPENFILENAMEA dialog;
    ZeroMemory(&dialog, sizeof(dialog));
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = nullptr;
    dialog.hInstance = nullptr;
    dialog.lpstrFilter = "Image Files\0*.jpg;*.jpeg;*.png\0All Files\0*.*\0\0";
    dialog.lpstrCustomFilter = nullptr;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof(file);
    dialog.lpstrFileTitle = nullptr;
    dialog.lpstrInitialDir = nullptr;
    dialog.lpstrTitle = nullptr;
    dialog.Flags = kFileDialogFlags;
    dialog.lpstrDefExt = nullptr;
    if (GetOpenFileNameA(&dialog) == 0)
        return {};  // cancelled, or the dialog failed
    return file;
}

void OpenWebAddress(const std::string& address) {
    auto launch = std::make_unique<BrowserLaunch>();
    launch->address = Widen(address);
    if (launch->address.empty())
        return;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&LaunchBrowser)), &launch->module))
        return;
    BrowserLaunch* owned = launch.release();  // the thread's from here on
    const HANDLE thread = CreateThread(nullptr, 0, &LaunchBrowser, owned, 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(owned->module);
        delete owned;
        return;
    }
    CloseHandle(thread);
}

}  // namespace platform
