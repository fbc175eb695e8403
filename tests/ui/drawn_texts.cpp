/*
 * Rebuilds texts and boxes from a draw list's vertices. Glyph quads are recognised by the atlas
 * spot of their first corner; consecutive glyphs of one colour, each right of the last, join into
 * one text. A vertex whose colour matches a box colour with alpha ignored joins the current box,
 * which widens to the smallest and largest positions seen.
 */
#include "tests/ui/drawn_texts.h"

#include <algorithm>
#include <map>
#include <utility>

namespace rubble::test {

namespace {

using AtlasSpot = std::pair<float, float>;

// Only visible glyphs below 0x80 are mapped, each keyed by its top-left atlas coordinates.
std::map<AtlasSpot, char> glyphsByAtlasSpot(const ImFont& font) {
  std::map<AtlasSpot, char> glyphs;
  for (const ImFontGlyph& g : font.Glyphs)
    if (g.Visible && g.Codepoint < 0x80)
      glyphs[{g.U0, g.V0}] = static_cast<char>(g.Codepoint);
  return glyphs;
}

// Forces full alpha, so a box's fading fringe vertices compare equal to its solid ones.
std::uint32_t opaque(std::uint32_t colour) { return colour | 0xFF000000u; }

} // namespace

std::vector<std::string> DrawnList::textsIn(std::uint32_t colour) const {
  std::vector<std::string> out;
  for (const DrawnText& t : texts)
    if (t.colour == colour)
      out.push_back(t.text);
  return out;
}

std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ')
      out.push_back(c);
  return out;
}

DrawnList readDrawList(const ImDrawList& list, const ImFont& font, const std::vector<std::uint32_t>& boxColours) {
  const std::map<AtlasSpot, char> glyphs = glyphsByAtlasSpot(font);
  DrawnList out;
  const ImDrawVert* v = list.VtxBuffer.Data;
  const int count = list.VtxBuffer.Size;
  bool inText = false, inBox = false;
  float lastGlyphX = 0;
  for (int i = 0; i < count;) {
    // A glyph is a quad whose first corner sits on a glyph's spot in the atlas.
    const auto glyph = i + 3 < count ? glyphs.find({v[i].uv.x, v[i].uv.y}) : glyphs.end();
    // All three checked corners must share one colour to count as a glyph.
    if (glyph != glyphs.end() && v[i + 1].col == v[i].col && v[i + 2].col == v[i].col) {
      // A glyph left of the one before starts another text (the next line of the panel).
      if (!inText || out.texts.back().colour != v[i].col || v[i].pos.x < lastGlyphX)
        out.texts.push_back({"", v[i].col, v[i].pos.x, v[i].pos.y, v[i].pos.x, v[i].pos.y});
      DrawnText& t = out.texts.back();
      t.text.push_back(glyph->second);
      t.right = std::max(t.right, v[i + 2].pos.x);
      t.bottom = std::max(t.bottom, v[i + 2].pos.y);
      lastGlyphX = v[i].pos.x;
      inText = true, inBox = false;
      i += 4;
      continue;
    }
    inText = false;
    const std::uint32_t colour = opaque(v[i].col);
    const auto known = std::find_if(boxColours.begin(), boxColours.end(),
                                    [colour](std::uint32_t c) { return opaque(c) == colour; });
    if (known == boxColours.end()) {
      inBox = false;
      ++i;
      continue;
    }
    // A new box begins when the previous vertex was not part of a box or had another colour.
    if (!inBox || opaque(out.boxes.back().colour) != colour)
      out.boxes.push_back({*known, v[i].pos.x, v[i].pos.y, v[i].pos.x, v[i].pos.y});
    DrawnBox& b = out.boxes.back();
    b.x0 = std::min(b.x0, v[i].pos.x), b.y0 = std::min(b.y0, v[i].pos.y);
    b.x1 = std::max(b.x1, v[i].pos.x), b.y1 = std::max(b.y1, v[i].pos.y);
    inBox = true;
    ++i;
  }
  return out;
}

} // namespace rubble::test
