#pragma once
// Reads back what a Dear ImGui draw list shows: the texts drawn on it (glyphs told apart by their
// place in the font atlas, spaces left out since they draw nothing) and the filled boxes, in the
// order drawn. Lets a test see the HUD's output without a window.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rubble::test {

struct DrawnText {
  std::string text;    // without spaces
  std::uint32_t colour = 0;
  float x = 0, y = 0;  // the top-left corner of its first glyph's box
  float right = 0, bottom = 0;
};

struct DrawnBox {
  std::uint32_t colour = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct DrawnList {
  std::vector<DrawnText> texts;
  std::vector<DrawnBox> boxes;
  // The texts in one colour, in the order drawn.
  std::vector<std::string> textsIn(std::uint32_t colour) const;
};

// The font's glyphs are looked up by their atlas coordinates; `boxColours` are the colours that
// count as filled boxes (their vertices, anti-aliased fringe included, give the box's bounds).
DrawnList readDrawList(const ImDrawList& list, const ImFont& font, const std::vector<std::uint32_t>& boxColours);

// The text as it reads on a draw list: without spaces.
std::string withoutSpaces(std::string_view text);

} // namespace rubble::test
