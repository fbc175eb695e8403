#pragma once
// The loader's list of mods to start, Mods/mods.txt: one "Name : 1" or "Name : 0" a line. Reading it
// as the loader does, and switching a mod's lines off by changing nothing but their digit, so the
// player's file (comments, spacing, other mods, line endings) stays as it was.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rubble::overlay {

struct ModsTxtEntry {
  std::string name;
  bool on = false;
};

// The entries of a mods.txt text, in file order (duplicates kept). Lines holding ';' anywhere are
// comments; lines of 4 characters or fewer are ignored; spaces are dropped; the name is what
// stands before the first ':' after the first character, the value what follows the last ':'; a
// value starting with '1' is on. Takes any bytes.
std::vector<ModsTxtEntry> parseModsTxt(std::string_view text);

// 1 when an entry named exactly `name` is on, 0 when such entries exist but none is on, 255 when
// there is none.
std::uint8_t modsTxtValue(const std::vector<ModsTxtEntry>& entries, std::string_view name);

// Switches every line that is exactly one entry named `name` and on to off, by turning the '1'
// after its last ':' into '0'. Nothing else of the text changes. Returns the lines changed.
int switchOffInModsTxt(std::string& text, std::string_view name);

} // namespace rubble::overlay
