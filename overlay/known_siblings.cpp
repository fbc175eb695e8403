/*
 * Holds a fixed table of sibling mods, finds a row by exact folder name, and turns virtual-key
 * codes into short labels. hotkeyLabel tries the function-key, digit and letter, numpad and
 * named-key cases in turn, then falls back to a hex form.
 */
#include "overlay/known_siblings.h"

#include <cstdio>
#include <cstring>

namespace rubble::overlay {

namespace {

constexpr KnownSibling kSiblings[] = {
    {"world", "Korvex World Optimization", "KorvexEDFWorldBrothersWorldOptimization", "F3",
     "More Invaders from the game's own enemy generators (extras until 128 are active), a frame-rate guard and "
     "distance-based savings"},
    {"beautify", "Korvex Beautify", "KorvexEDFWorldBrothersBeautify", "F4",
     "Sharpening, colour, vignette and dithering on the game's 3D image - never on its HUD or menus"},
    {"ai", "Korvex AI", "KorvexEDFWorldBrothersAI", "F5",
     "AI behaviour, combat, pathfinding, neural networks and the projectile missile system"},
    {"voxel", "Korvex Zevid Izizivaroro", "KorvexZIZErezoVuzazivoRudidEzevezidivi", "F6",
     "Blast spread, structural integrity, physics chunks, collapse rules, chain reactions and debris"},
    {"hit", "Korvex Hit Detection", "KorvexEDFWorldBrothersHitDetection", "F7",
     "Hitboxes, hit detection and hitscanning: instant hitscan, damage zones, piercing and hitmarkers"},
    {"input", "Korvex Input", "KorvexEDFWorldBrothersInput", "F8",
     "Input handling and input buffering, stick shaping, trigger points, raw mouse and an input display"},
    {"subs", "Korvex Subtitles", "KorvexEDFWorldBrothersSubtitles", "F9",
     "Subtitles spelled out in time in every language, the Korvex subtitle box and a backlog"},
};

struct NamedKey {
  int code;
  const char* label;
};
// Codes outside the ranges hotkeyLabel checks first, each with a fixed label; searched only after
// those ranges miss.
constexpr NamedKey kNamedKeys[] = {
    {0x13, "Pause"}, {0x21, "Page Up"}, {0x22, "Page Down"}, {0x23, "End"},         {0x24, "Home"},
    {0x2D, "Insert"}, {0x2E, "Delete"}, {0x91, "Scroll Lock"}, {0xC0, "` / ~"},
};

} // namespace

std::span<const KnownSibling> knownSiblings() { return kSiblings; }

const KnownSibling* knownSiblingByFolder(const char* folder) {
  // A null folder matches nothing instead of reaching strcmp.
  if (folder == nullptr)
    return nullptr;
  // Linear scan; the first exact, case-sensitive match wins.
  for (const KnownSibling& s : kSiblings)
    if (std::strcmp(s.folder, folder) == 0)
      return &s;
  return nullptr;
}

void hotkeyLabel(int code, char* out, std::size_t capacity) {
  if (out == nullptr || capacity == 0)
    return;
  // Emptied first so every early return, code 0 included, leaves a terminated string.
  out[0] = '\0';
  if (code == 0)
    return;
  if (code >= 0x70 && code <= 0x87) {
    // 0x70..0x87 give F1..F24: 0x75 - 0x70 + 1 = 6 prints "F6".
    std::snprintf(out, capacity, "F%d", code - 0x70 + 1);
    return;
  }
  if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A)) {
    // Digit and letter codes equal their ASCII characters, so 0x41 prints "A".
    std::snprintf(out, capacity, "%c", static_cast<char>(code));
    return;
  }
  if (code >= 0x60 && code <= 0x69) {
    // 0x63 - 0x60 = 3 prints "Numpad 3".
    std::snprintf(out, capacity, "Numpad %d", code - 0x60);
    return;
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.code == code) {
      std::snprintf(out, capacity, "%s", key.label);
      return;
    }
  }
  // Anything else, such as 0xBA, prints "key 0xBA"; snprintf truncates to capacity.
  std::snprintf(out, capacity, "key 0x%02X", code);
}

} // namespace rubble::overlay
