#pragma once
// The mod's single way to write to the host's log. Every line starts with "[KorvexVoxel] ".
//
// Levels: 0 error, 1 normal, 2 verbose, 3 debug. The LogLevel setting (rounded) is the highest
// level written; the level test comes first, so a filtered line costs one settings read.

#include <string_view>

namespace rubble {

// Writes one line if `level` passes the filter. Any thread. Never throws: a line the host cannot
// take (no output device, a failing device) is dropped, since the log runs inside the engine's
// hooks and the overlay's detours.
void log(int level, std::u16string_view text) noexcept;
// The same for a UTF-8 text, converted to UTF-16 first.
void log(int level, std::string_view utf8) noexcept;

// Writes `text` at level 0 the first time `key` is seen; later calls with that key write nothing.
// Once 4096 keys are held the set stops growing and new keys are dropped silently. Game thread only.
void logOnce(std::u16string_view key, std::u16string_view text) noexcept;
void logOnce(std::string_view key, std::string_view utf8) noexcept;

// The level the host is given with a line of our level (its error / normal / verbose levels).
int hostLevelFor(int level);

} // namespace rubble
