#pragma once
// A plugin object on a simulated host, with its data folder at .../bakkesmod/data in a
// fresh temporary folder, and the picture service pointed at a loopback port where
// nothing listens unless a test starts a server there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Log.h"
#include "Quillframe.h"
#include "SimHost.h"
#include "TestHttpsServer.h"

// Reaches the plugin's private steps for tests that run one of them on its own.
struct QuillframeTestAccess {
    static void FetchScoreboardOffsets(Quillframe& plugin) { plugin.FetchScoreboardOffsets(); }
    static void DownloadAndCacheImage(Quillframe& plugin, Quillframe::Pri record) {
        plugin.DownloadAndCacheImage(std::move(record));
    }
};

namespace testing_core {

std::filesystem::path MakeTempFolder(const std::string& prefix);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);
// A small valid PNG of the given colour.
std::string PngBytes(unsigned char red, unsigned char green, unsigned char blue);

class PluginFixture : public ::testing::Test {
protected:
    PluginFixture();
    ~PluginFixture() override;

    // Constructs the plugin (the data folder must be set up before, since the
    // constructor reads it) and hands over the host's handles.
    Quillframe& Plugin();
    // Serves /offsets and pictures from a loopback HTTPS server and points the plugin at it.
    testsupport::TestHttpsServer& Service();
    void Load();
    void Unload();

    std::filesystem::path PluginFolder() const { return dataFolder / "Quillframe"; }
    std::filesystem::path CacheFolder() const { return PluginFolder() / "cache"; }
    std::filesystem::path SettingsFile() const { return PluginFolder() / "settings.json"; }
    std::vector<std::string> LogsContaining(const std::string& text) const;
    // Runs frames until `textures` pictures are drawn in one, or gives up after a while.
    std::vector<simhost::DrawCall> FrameUntilTextures(std::size_t textures);

    std::filesystem::path root;
    std::filesystem::path dataFolder;
    std::unique_ptr<simhost::SimHost> host;
    std::shared_ptr<Quillframe> plugin;

private:
    std::unique_ptr<testsupport::TestHttpsServer> service_;
    std::optional<testsupport::ScopedEnv> serviceHost_;
    std::optional<testsupport::ScopedEnv> caFile_;
    bool loaded_ = false;
};

}  // namespace testing_core
