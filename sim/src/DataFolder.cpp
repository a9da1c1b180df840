/*
 * Supplies the host's data folder for one run. Prepare either creates the folder it is given, with
 * parents, or makes a fresh temporary root holding bakkesmod/data. When the folder already exists,
 * create_directories reports no error. Only a root this object made is recorded, and the
 * destructor deletes only that root, quietly ignoring errors. Path() is meaningful only after
 * Prepare returns true.
 */
#include "DataFolder.h"

#include <random>
#include <system_error>

namespace sim {

namespace fs = std::filesystem;

DataFolder::~DataFolder() {
    // A folder the caller gave is never deleted.
    if (temporaryRoot_.empty())
        return;
    std::error_code ignored;
    fs::remove_all(temporaryRoot_, ignored);
}

bool DataFolder::Prepare(const std::optional<fs::path>& given, std::string& error) {
    std::error_code code;
    if (given) {
        path_ = *given;
        fs::create_directories(path_, code);
        if (code) {
            error = "cannot make the data folder " + path_.string() + ": " + code.message();
            return false;
        }
        return true;
    }
    const fs::path temp = fs::temp_directory_path(code);
    if (code) {
        error = "no temporary folder: " + code.message();
        return false;
    }
    // The plugin clears its cache only under .../bakkesmod/data, so the path must end so.
    std::random_device random;
    // Sixteen tries, each naming the root with two random numbers. create_directory returns false
    // when the name already exists, so an existing folder is never reused.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path root = temp / ("quillframe-host-" + std::to_string(random()) + std::to_string(random()));
        if (!fs::create_directory(root, code))
            continue;  // taken (or failed): another name
        // The root is recorded before the subfolders are made, so the destructor still removes it
        // if making bakkesmod/data fails.
        temporaryRoot_ = root;
        path_ = root / "bakkesmod" / "data";
        fs::create_directories(path_, code);
        if (code) {
            error = "cannot make the data folder " + path_.string() + ": " + code.message();
            return false;
        }
        return true;
    }
    error = "cannot make a temporary data folder under " + temp.string();
    return false;
}

}  // namespace sim
