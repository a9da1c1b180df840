/*
 * Implements the do-nothing host: one process-wide instance, made on first use, creates a
 * temporary folder with a data subfolder and removes it when destroyed. Execute pushes callbacks
 * onto a mutex-guarded queue and signals a condition variable, and TakeExecute waits on it to hand
 * back the oldest.
 */
#include "NullHost.h"

#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace bench {

NullHost& NullHost::Get() {
    static NullHost host;
    return host;
}

NullHost::NullHost()
    : game_(std::make_shared<GameWrapper>()), console_(std::make_shared<CVarManagerWrapper>()) {
    std::random_device random;
    // Two random_device draws make the folder name unlikely to clash with another bench run.
    root_ = fs::temp_directory_path() / ("quillframe-bench-" + std::to_string(random()) + std::to_string(random()));
    dataFolder_ = root_ / "bakkesmod" / "data";
    fs::create_directories(dataFolder_);
}

NullHost::~NullHost() {
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing inside the destructor.
    fs::remove_all(root_, ignored);
}

void NullHost::Execute(host::ExecuteCallback callback) {
    {
        std::lock_guard<std::mutex> lock(executeMutex_);
        executes_.push_back(std::move(callback));
    }
    executeSignal_.notify_one();
}

host::ExecuteCallback NullHost::TakeExecute(std::chrono::microseconds timeout) {
    std::unique_lock<std::mutex> lock(executeMutex_);
    // The predicate covers spurious wakeups; with a zero timeout this only checks the queue.
    if (!executeSignal_.wait_for(lock, timeout, [this] { return !executes_.empty(); }))
        return {};
    host::ExecuteCallback callback = std::move(executes_.front());
    executes_.pop_front();
    return callback;
}

std::size_t NullHost::PendingExecutes() const {
    std::lock_guard<std::mutex> lock(executeMutex_);
    return executes_.size();
}

void NullHost::DropExecutes() {
    std::lock_guard<std::mutex> lock(executeMutex_);
    executes_.clear();
}

void NullHost::Log(const std::string& line) {
    logLines_.fetch_add(1, std::memory_order_relaxed);
    // rfind at position 0 is a starts-with test.
    if (line.rfind("[Quillframe] Downloading image for ", 0) == 0)
        downloads_.fetch_add(1, std::memory_order_relaxed);
}

// The first call returns 0x1000, the next 0x1001, and so on.
host::Handle NullHost::CreateImage(const std::string&, bool, bool) { return nextImage_++; }

}  // namespace bench

// The plugin finds its host through this one exported function.
QUILLFRAME_HOST_EXPORT host::Backend* QuillframeHostBackend() { return &bench::NullHost::Get(); }
