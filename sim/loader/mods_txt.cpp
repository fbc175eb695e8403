/*
 * Parses mods.txt text line by line into entries of name and on/off state, in file order.
 */
#include "sim/loader/mods_txt.h"

#include <algorithm>

namespace sim::loader {

std::vector<ModsTxtEntry> parse_mods_txt(std::string_view text) {
  std::vector<ModsTxtEntry> entries;
  size_t pos = 0;
  // The loop runs to text.size() inclusive so that a last line without a newline is still read;
  // setting pos past the size ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    bool hasNewline = end != std::string_view::npos;
    std::string line(text.substr(pos, hasNewline ? end - pos : std::string_view::npos));
    pos = hasNewline ? end + 1 : text.size() + 1;
    if (hasNewline && !line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.find(';') != std::string::npos || line.size() <= 4)
      continue;
    line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
    // The search starts at index 1, so a leading colon never splits the name. The name runs to the
    // first colon and the value starts after the last, so "A:x:1" gives A on.
    size_t first = line.find(':', 1);
    size_t last = line.rfind(':');
    if (first == std::string::npos || last == std::string::npos)
      continue;
    std::string name = line.substr(0, first);
    std::string value = line.substr(last + 1);
    if (name.empty())
      continue;
    // Only a value starting with '1' switches a mod on; duplicate names are kept.
    entries.push_back(ModsTxtEntry{name, !value.empty() && value[0] == '1'});
  }
  return entries;
}

} // namespace sim::loader
