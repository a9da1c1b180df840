// The sorted player-id text: whatever units lie in memory, the reader stays inside the
// bound it is given and keeps each unit's low byte up to the terminator.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzCheck.h"
#include "players/SortedIds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the units given, on the heap: one unit more and AddressSanitizer stops us.
    const std::size_t units = size / sizeof(char16_t);
    auto text = std::make_unique<char16_t[]>(units == 0 ? 1 : units);
    std::memcpy(text.get(), data, units * sizeof(char16_t));
    const std::optional<std::string> narrowed = players::NarrowSortedIds(text.get(), units);
    if (!narrowed) {
        for (std::size_t i = 0; i < units; ++i)
            FUZZ_CHECK(text[i] != u'\0');
        return 0;
    }
    FUZZ_CHECK(narrowed->size() < units && text[narrowed->size()] == u'\0');
    for (std::size_t i = 0; i < narrowed->size(); ++i)
        FUZZ_CHECK(text[i] != u'\0' && static_cast<unsigned char>((*narrowed)[i]) == (text[i] & 0xFF));
    return 0;
}
