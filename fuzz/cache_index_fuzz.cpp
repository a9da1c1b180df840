// cache.json: any bytes are read or refused with the JSON library's error, and whatever
// index results is written to a text that reads back without an error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "pictures/CacheIndexFile.h"

namespace {

bool IsUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    pictures::CacheEntries entries;
    try {
        pictures::ReadCacheIndex(text, entries);
    } catch (const nlohmann::json::exception&) {
        // Refused; the entries read before the bad one stay, and must still be writable.
    }
    std::istringstream written(pictures::WriteCacheIndex(entries));
    pictures::CacheEntries reread;
    pictures::ReadCacheIndex(written, reread);  // raising here is a finding
    FUZZ_CHECK(reread.size() <= entries.size());
    // Ids that are not UTF-8 are written with U+FFFD and may meet another id; all others
    // come back exactly.
    if (std::all_of(entries.begin(), entries.end(), [](const auto& entry) { return IsUtf8(entry.first); }))
        FUZZ_CHECK(reread == entries);
    return 0;
}
