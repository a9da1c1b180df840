#pragma once
// The text of cache.json apart from where it is stored: for each cached id string, when
// its picture was fetched. Pure functions, so that any bytes can be fed to them.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>

namespace pictures {

using CacheEntries = std::unordered_map<std::string, std::int64_t>;  // idString -> lastCached (Unix seconds)

// Reads one JSON value from `text` (anything after it is ignored) into `entries`: null
// adds nothing, an object adds one entry per member, in the document's order. Raises the
// JSON library's error for anything else or for an entry without a numeric lastCached;
// entries read before the bad one stay in `entries`.
//
// lastCached is truncated toward zero; a number outside the 64-bit range is held at the
// nearest end of it, since converting it as it is would be undefined.
void ReadCacheIndex(std::istream& text, CacheEntries& entries);

// The file's text: entries by id string, indented by four spaces; "null" when empty.
// Bytes of an id that are not UTF-8 are written as U+FFFD, so that no id a host reports
// can make the index unwritable.
std::string WriteCacheIndex(const CacheEntries& entries);

}  // namespace pictures
