// The desktop as the host backend offers it, for every build but Windows.

#include "platform/Desktop.h"

#include <cstdint>
#include <vector>

#include "host/Backend.h"

namespace platform {
namespace {

// Room in GetOpenFileNameA's buffer: 260 bytes with the terminating zero.
constexpr std::size_t kMaxPathBytes = 259;

WindowHandle ToWindow(host::Handle handle) {
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(handle));
}

host::Handle ToHandle(WindowHandle window) {
    return static_cast<host::Handle>(reinterpret_cast<std::uintptr_t>(window));
}

}  // namespace

bool EnumerateWindows(WindowEnumProc proc, EnumParam param) {
    const std::vector<host::Handle> windows = host::GetBackend().EnumerateTopLevelWindows();
    for (host::Handle window : windows) {
        if (proc(ToWindow(window), param) == 0)
            return false;
    }
    return true;
}

std::string WindowTitle(WindowHandle window, std::size_t capacity) {
    if (capacity == 0)
        return {};
    std::string title = host::GetBackend().GetWindowTitle(ToHandle(window));
    if (title.size() > capacity - 1)
        title.resize(capacity - 1);
    return title;
}

void MinimizeWindow(WindowHandle window) { host::GetBackend().MinimizeWindow(ToHandle(window)); }

std::string ShowOpenImageDialog() {
    const std::optional<std::string> answer = host::GetBackend().ShowOpenFileDialog();
    // The Windows dialog fails outright on a path longer than its buffer.
    if (!answer || answer->size() > kMaxPathBytes)
        return {};
    return *answer;
}

// The backend starts the browser and returns at once (a host spawns it with an argument
// vector and does not wait), so the GUI thread is not held up here.
void OpenWebAddress(const std::string& address) { host::GetBackend().OpenWebAddress(address); }

}  // namespace platform
