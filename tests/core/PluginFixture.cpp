/*
 * Helpers for plugin tests: unique temporary folders, whole-file reads and writes, an in-memory
 * PNG encoder, and a fixture that puts one plugin on a SimHost. The constructor makes the data
 * folder and host, then sets QUILLFRAME_SERVICE_HOST to an unused loopback port and
 * QUILLFRAME_CA_FILE to no value. Plugin() builds the plugin lazily and hands it the host's
 * console and game. A test that wants the HTTPS server calls Service() before Load(), which starts
 * the server and repoints both variables before onLoad runs.
 */
#include "PluginFixture.h"

#include <chrono>
#include <random>
#include <thread>

#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace testing_core {

fs::path MakeTempFolder(const std::string& prefix) {
    std::random_device random;
    // Two random numbers are appended, making a clash with an existing folder from another run
    // less likely.
    const fs::path folder = fs::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string PngBytes(unsigned char red, unsigned char green, unsigned char blue) {
    constexpr int kSide = 4;
    std::vector<unsigned char> pixels;
    for (int i = 0; i < kSide * kSide; ++i)
        pixels.insert(pixels.end(), {red, green, blue, 255});
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &png, kSide, kSide, 4, pixels.data(), kSide * 4);
    return png;
}

PluginFixture::PluginFixture()
    : root(MakeTempFolder("quillframe-test-")), dataFolder(root / "bakkesmod" / "data") {
    fs::create_directories(dataFolder);
    host = std::make_unique<simhost::SimHost>(dataFolder);
    // Each optional holds one ScopedEnv for its variable, and emplace replaces the one held
    // before.
    serviceHost_.emplace("QUILLFRAME_SERVICE_HOST", "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()));
    caFile_.emplace("QUILLFRAME_CA_FILE", std::nullopt);
}

PluginFixture::~PluginFixture() {
    if (loaded_)
        Unload();
    // The plugin is released before the host whose console and game handles it was given.
    plugin.reset();
    host.reset();
    service_.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

Quillframe& PluginFixture::Plugin() {
    if (!plugin) {
        plugin = Quillframe::Create();
        plugin->hostConsole = host->Console();
        plugin->hostGame = host->Game();
    }
    return *plugin;
}

testsupport::TestHttpsServer& PluginFixture::Service() {
    if (!service_) {
        service_ = std::make_unique<testsupport::TestHttpsServer>();
        // Both variables are dropped here; Load sets them again once the server has a port.
        serviceHost_.reset();
        caFile_.reset();
    }
    return *service_;
}

void PluginFixture::Load() {
    // A port of 0 is taken to mean the server is not started yet, so repeated Load calls start it
    // only once.
    if (service_ && service_->Port() == 0) {
        service_->Start();
        serviceHost_.emplace("QUILLFRAME_SERVICE_HOST", service_->HostPort());
        caFile_.emplace("QUILLFRAME_CA_FILE", service_->CaFile());
    }
    Plugin().onLoad();
    loaded_ = true;
}

void PluginFixture::Unload() {
    // The flag is cleared first, so the destructor does not call onUnload a second time after an
    // explicit Unload.
    loaded_ = false;
    plugin->onUnload();
}

std::vector<std::string> PluginFixture::LogsContaining(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : host->Logs())
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// Returns the first frame's calls in which at least `textures` loaded pictures were drawn, or the
// last frame's calls after 20 seconds, so callers must still check the count. Between frames it
// waits up to 20 ms for queued executes.
std::vector<simhost::DrawCall> PluginFixture::FrameUntilTextures(std::size_t textures) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<simhost::DrawCall> calls;
    while (std::chrono::steady_clock::now() < deadline) {
        calls = host->RunFrame();
        std::size_t drawn = 0;
        for (const auto& call : calls)
            if (call.kind == simhost::DrawCall::Kind::Texture && call.imageLoaded)
                ++drawn;
        if (drawn >= textures)
            return calls;
        host->WaitForExecutes(std::chrono::milliseconds(20));
    }
    return calls;
}

}  // namespace testing_core
