/*
 * Copies UTF-16 text unit by unit into a byte string up to its terminator, and gives up after
 * maxUnits units.
 */
#include "players/SortedIds.h"

namespace players {

std::optional<std::string> NarrowSortedIds(const char16_t* text, std::size_t maxUnits) {
    std::string narrowed;
    for (std::size_t i = 0; i < maxUnits; ++i) {
        if (text[i] == u'\0')
            return narrowed;
        narrowed += static_cast<char>(text[i] & 0xFF);  // keep the low byte
    }
    return std::nullopt;
}

}  // namespace players
