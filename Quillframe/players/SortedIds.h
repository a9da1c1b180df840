#pragma once
// The game's sorted player-id text: zero-terminated UTF-16 in game memory. A pure
// function, so that any units can be fed to it.

#include <cstddef>
#include <optional>
#include <string>

namespace players {

// A scoreboard's worth of ids is a few hundred units; a text with no terminator this
// far in is not the text we expect, and reading on could leave the game's memory.
inline constexpr std::size_t kMaxSortedIdsUnits = 64 * 1024;

// The text up to its terminator, each unit narrowed to its low byte (the ids are ASCII).
// Reads at most `maxUnits` units; nullopt when no terminator comes within them, so that
// the caller keeps the text it had, as it does for a null pointer.
std::optional<std::string> NarrowSortedIds(const char16_t* text, std::size_t maxUnits = kMaxSortedIdsUnits);

}  // namespace players
