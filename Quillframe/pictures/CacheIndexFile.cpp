#include "pictures/CacheIndexFile.h"

#include <istream>
#include <limits>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace pictures {
namespace {

std::int64_t ClampToInt64(double value) {
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double kUpper = 9223372036854775808.0;
    if (value >= kUpper)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kUpper)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);  // truncates toward zero
}

// Raises the JSON library's error for a value that is not a number, so that a broken
// index ends the load instead of being half-believed.
std::int64_t ReadLastCached(const json& entry) {
    const json& lastCached = entry.at("lastCached");
    switch (lastCached.type()) {
    case json::value_t::number_integer:
        return lastCached.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        const auto value = lastCached.get<std::uint64_t>();
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return value > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
    }
    case json::value_t::number_float:
        return ClampToInt64(lastCached.get<double>());  // the parser never yields NaN or infinity
    default:
        throw json::type_error::create(302, std::string("type must be number, but is ") + lastCached.type_name(),
                                       &lastCached);
    }
}

}  // namespace

void ReadCacheIndex(std::istream& text, CacheEntries& entries) {
    json document;
    text >> document;
    if (document.is_null())
        return;  // what a clear leaves behind
    for (const auto& [key, entry] : document.get_ref<const json::object_t&>())
        entries[key] = ReadLastCached(entry);
}

std::string WriteCacheIndex(const CacheEntries& entries) {
    json document;  // stays null for an empty index
    for (const auto& [key, lastCached] : entries)
        document[key]["lastCached"] = lastCached;
    return document.dump(4, ' ', false, json::error_handler_t::replace);
}

}  // namespace pictures
