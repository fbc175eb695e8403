#pragma once
// The HUD's texts and colours: the statistics panel's lines and an integrity label's text and
// colour. Formatting only, into fixed buffers: the HUD builds them every frame without allocating.

#include "core/mod_status.h"

#include <cstddef>
#include <cstdint>

namespace rubble::ui {

// A colour in Dear ImGui's packed order: red in the lowest byte, alpha in the highest.
constexpr std::uint32_t packedColour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(a) << 24;
}

inline constexpr std::uint32_t kNoticeBoxColour = packedColour(10, 14, 24, 205);
inline constexpr std::uint32_t kNoticeTextColour = packedColour(150, 210, 255, 255);
inline constexpr std::uint32_t kPanelBoxColour = packedColour(8, 10, 16, 175);
inline constexpr std::uint32_t kPanelTitleColour = packedColour(255, 170, 60, 255);
inline constexpr std::uint32_t kPanelLineColour = packedColour(220, 225, 235, 255);
inline constexpr std::uint32_t kLabelBoxColour = packedColour(0, 0, 0, 150);
inline constexpr std::uint32_t kCollapsingColour = packedColour(255, 80, 60, 255);
inline constexpr std::uint32_t kLabelGreen = packedColour(170, 230, 170, 255);
inline constexpr std::uint32_t kLabelAmber = packedColour(255, 210, 90, 255);
inline constexpr std::uint32_t kLabelRed = packedColour(255, 110, 80, 255);

inline constexpr std::size_t kStatsLineCount = 6;
inline constexpr std::size_t kHudTextCapacity = 160; // the longest line, with four 20-digit counts, fits

struct StatsLines {
  char text[kStatsLineCount][kHudTextCapacity];
};

// The panel's lines for these counters, title first.
void formatStatsLines(const DestructionStats& stats, StatsLines& out);

// Writes the label's text into `text` (kHudTextCapacity bytes) and returns its colour: red-orange
// while collapsing, otherwise by how far the building still is from its collapse point.
std::uint32_t formatLabel(const IntegrityLabel& label, char* text);

} // namespace rubble::ui
