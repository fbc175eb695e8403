// mods.txt is the player's file: whatever it holds, the mod reads it as the loader does, and
// switching a mod off turns '1' digits of that mod's lines into '0' and changes nothing else - the
// loader then reads the mod as off and every other entry as before.
//
// The input is the file's text; the mod switched off is the one named before a NUL byte in the
// input, or else the first entry of the text.

#include "overlay/mods_txt.h"
#include "sim/loader/mods_txt.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace rubble::overlay;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_mods_txt: %s\n", what);
  std::abort();
}

void expectSameAsLoader(const std::vector<ModsTxtEntry>& ours, const std::vector<sim::loader::ModsTxtEntry>& loader) {
  if (ours.size() != loader.size())
    fail("the mod and the loader read a different number of entries");
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (ours[i].name != loader[i].name || ours[i].on != loader[i].on)
      fail("the mod and the loader read an entry differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string name;
  if (const std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
    name = std::string(input.substr(0, nul));
    input = input.substr(nul + 1);
  }
  const std::string before(input);
  const std::vector<ModsTxtEntry> entries = parseModsTxt(before);
  expectSameAsLoader(entries, sim::loader::parse_mods_txt(before));
  if (name.empty() && !entries.empty())
    name = entries.front().name;

  std::string after = before;
  const int changed = switchOffInModsTxt(after, name);
  if (after.size() != before.size())
    fail("the rewrite changed the file's length");
  int digits = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (after[i] == before[i])
      continue;
    if (before[i] != '1' || after[i] != '0')
      fail("the rewrite changed a byte other than a '1' into '0'");
    ++digits;
  }
  if (digits != changed)
    fail("the count of lines set to 0 is not the count of digits changed");

  // The loader reads the mod as off and every other entry unchanged.
  const std::vector<sim::loader::ModsTxtEntry> read = sim::loader::parse_mods_txt(after);
  if (read.size() != entries.size())
    fail("the rewrite changed the number of entries");
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].name != entries[i].name)
      fail("the rewrite changed an entry's name");
    if (read[i].on != (read[i].name == name ? false : entries[i].on))
      fail("the rewrite left the mod on or switched another entry");
  }
  expectSameAsLoader(parseModsTxt(after), read);
  return 0;
}
