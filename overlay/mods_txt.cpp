/*
 * Reads and edits the loader's mods.txt. forEachLine splits the text into lines without their line
 * ending. parseLine applies the loader's rules to one line. parseModsTxt and modsTxtValue build
 * and query the entry list. switchOffInModsTxt reuses both helpers to flip single digits in place.
 */
#include "overlay/mods_txt.h"

#include <optional>

namespace rubble::overlay {

namespace {

// One line of the text: [begin, end) without its '\n', and without one '\r' before that '\n'.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Calls `onLine` for each line in order.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
  std::size_t pos = 0;
  // The `<=` also reports the empty line after a final '\n', and gives empty text one empty line.
  while (pos <= text.size()) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      onLine(Line{pos, text.size()});
      return;
    }
    std::size_t end = newline;
    // Only a '\r' before a '\n' is cut. A last line without '\n' keeps its '\r'.
    if (end > pos && text[end - 1] == '\r')
      --end;
    onLine(Line{pos, end});
    pos = newline + 1;
  }
}

std::optional<ModsTxtEntry> parseLine(std::string_view line) {
  // The length test counts the unpacked line, so "A:1" (3 characters) is ignored.
  if (line.find(';') != std::string_view::npos || line.size() <= 4)
    return std::nullopt;
  std::string packed;
  packed.reserve(line.size());
  for (char c : line)
    if (c != ' ')
      packed.push_back(c);
  // Searching from index 1 means a leading ':' is part of the name, never its end.
  const std::size_t first = packed.find(':', 1);
  const std::size_t last = packed.rfind(':');
  if (first == std::string::npos)
    return std::nullopt;
  ModsTxtEntry entry;
  entry.name = packed.substr(0, first);
  // Example: "  Foo : 1" packs to "Foo:1", giving name "Foo" and on. "A:B:1" gives name "A" and
  // on.
  entry.on = last + 1 < packed.size() && packed[last + 1] == '1';
  if (entry.name.empty())
    return std::nullopt;
  return entry;
}

} // namespace

std::vector<ModsTxtEntry> parseModsTxt(std::string_view text) {
  std::vector<ModsTxtEntry> entries;
  forEachLine(text, [&](Line l) {
    if (std::optional<ModsTxtEntry> entry = parseLine(text.substr(l.begin, l.end - l.begin)))
      entries.push_back(std::move(*entry));
  });
  return entries;
}

std::uint8_t modsTxtValue(const std::vector<ModsTxtEntry>& entries, std::string_view name) {
  std::uint8_t value = 255;
  for (const ModsTxtEntry& entry : entries) {
    if (entry.name != name)
      continue;
    // One on entry wins even over later off lines of the same name.
    if (entry.on)
      return 1;
    value = 0;
  }
  return value;
}

int switchOffInModsTxt(std::string& text, std::string_view name) {
  int changed = 0;
  forEachLine(text, [&](Line l) {
    const std::string_view line = std::string_view(text).substr(l.begin, l.end - l.begin);
    const std::optional<ModsTxtEntry> entry = parseLine(line);
    if (!entry || !entry->on || entry->name != name)
      return;
    // The last ':' of the raw line is the same as in the packed line, since only spaces were
    // dropped. Example: "Foo : 1" has ':' at 4 and the digit at 6, after one skipped space.
    std::size_t at = line.rfind(':') + 1;
    while (at < line.size() && line[at] == ' ')
      ++at;
    if (at < line.size() && line[at] == '1') {
      // A single byte is replaced, so the text's length and every later line's offsets stay valid.
      text[l.begin + at] = '0';
      ++changed;
    }
  });
  return changed;
}

} // namespace rubble::overlay
