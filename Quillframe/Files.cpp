/*
 * Replaces a text file by writing the text to a uniquely named sibling file and renaming that
 * sibling over the target. It also wraps the error_code forms of exists and create_directories so
 * that any failure raises a filesystem_error naming the operation and the path. ReplaceTextFile
 * reports every failure, exceptions included, as false.
 */
#include "Files.h"

#include <atomic>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

// Distinct per write, so two writers never share a temporary file.
fs::path TemporarySibling(const fs::path& path) {
    // fetch_add returns the value before the increment, so "settings.json" becomes
    // "settings.json.tmp0", then "settings.json.tmp1", and so on.
    static std::atomic<unsigned> counter{0};
    return fs::path(path).concat(fmt::format(".tmp{}", counter.fetch_add(1)));
}

}  // namespace

bool ReplaceTextFile(const fs::path& path, const std::string& text) noexcept {
    try {
        const fs::path temporary = TemporarySibling(path);
        {
            std::ofstream file(temporary, std::ios::out | std::ios::trunc);  // text mode on purpose
            if (!file.is_open())
                return false;
            file << text;
            // Closing flushes the buffered text, so a full disk shows up in the fail check after
            // close.
            file.close();
            if (file.fail()) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
                return false;
            }
        }
        std::error_code error;
        // On failure the target keeps its earlier content, and only the sibling is removed.
        fs::rename(temporary, path, error);
        if (error) {
            fs::remove(temporary, error);
            return false;
        }
        return true;
    } catch (...) {
        // Catches allocation failures from building the path and formatting the suffix.
        return false;
    }
}

bool PathExists(const fs::path& path) {
    std::error_code error;
    const bool exists = fs::exists(path, error);
    if (error)
        throw fs::filesystem_error("exists", path, error);
    return exists;
}

void CreateFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw fs::filesystem_error("create_directories", folder, error);
}
