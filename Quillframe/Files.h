#pragma once
// File-system steps shared by the settings and the cache.
//
// Replacing a small text file so that a crash or a full disk mid-write never leaves a
// half-written file behind: the text goes to a temporary file in the same folder, which
// is then renamed over the old one.

#include <filesystem>
#include <string>

// Writes `text` in text mode (CR LF line ends on Windows). Returns false, leaving any
// earlier file untouched, when the file cannot be written.
bool ReplaceTextFile(const std::filesystem::path& path, const std::string& text) noexcept;

// The error_code forms of std::filesystem, raising an error that names the operation
// ("exists", "create_directories") and the path, as the host expects of a failed load.
bool PathExists(const std::filesystem::path& path);
void CreateFolders(const std::filesystem::path& folder);
