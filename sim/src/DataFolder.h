#pragma once
// The host's data folder for one run: the one given, created if missing, or a new
// temporary folder whose path ends in bakkesmod/data, removed with everything in it when
// this object goes.

#include <filesystem>
#include <optional>
#include <string>

namespace sim {

class DataFolder {
public:
    DataFolder() = default;
    ~DataFolder();  // removes a temporary folder; never raises
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    // False, with the reason in `error`, when the folder cannot be made.
    bool Prepare(const std::optional<std::filesystem::path>& given, std::string& error);
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path temporaryRoot_;  // empty unless we made it
};

}  // namespace sim
