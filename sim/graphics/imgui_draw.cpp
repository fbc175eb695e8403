// The draw call of the renderer backend: Dear ImGui's draw lists into the bound render target.
// Only the plain structures of the Dear ImGui headers are read here; no Dear ImGui function is
// called, because each module runs its own copy of Dear ImGui.

#include "sim/graphics/device.h"
#include "sim/graphics/raster.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace sim::graphics {

namespace {

struct Colour {
  float r, g, b, a;
};

Colour unpack(std::uint32_t c) {
  constexpr float k = 1.0f / 255.0f;
  return Colour{red(c) * k, green(c) * k, blue(c) * k, alpha(c) * k};
}

// Bilinear sample with wrap-around addressing, as the backend's sampler does.
Colour sampleBilinear(const Image& texture, float u, float v) {
  const float fx = u * static_cast<float>(texture.width) - 0.5f;
  const float fy = v * static_cast<float>(texture.height) - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float tx = fx - x0f, ty = fy - y0f;
  auto wrap = [](int i, int n) { return ((i % n) + n) % n; };
  const int x0 = wrap(static_cast<int>(x0f), texture.width), x1 = wrap(static_cast<int>(x0f) + 1, texture.width);
  const int y0 = wrap(static_cast<int>(y0f), texture.height), y1 = wrap(static_cast<int>(y0f) + 1, texture.height);
  const Colour c00 = unpack(texture.at(x0, y0)), c10 = unpack(texture.at(x1, y0));
  const Colour c01 = unpack(texture.at(x0, y1)), c11 = unpack(texture.at(x1, y1));
  auto mix = [&](float a, float b, float c, float d) {
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
  };
  return Colour{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
                mix(c00.a, c10.a, c01.a, c11.a)};
}

// Straight alpha blending: colour = src * a + dst * (1 - a), alpha = a + dst.a * (1 - a).
void blend(std::uint32_t& dst, const Colour& src) {
  if (src.a <= 0.0f)
    return;
  const float a = std::min(src.a, 1.0f);
  const float keep = 1.0f - a;
  auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  const Colour d = unpack(dst);
  dst = rgba(channel(src.r * a + d.r * keep), channel(src.g * a + d.g * keep), channel(src.b * a + d.b * keep),
             channel(a + d.a * keep));
}

// Float to pixel edge, saturating: clip rectangles of scrolled-away content can be far outside
// any target, and a NaN must not become a huge number.
int pixelEdge(float v) {
  if (!(v > -1.0e6f))
    return -1000000;
  if (!(v < 1.0e6f))
    return 1000000;
  return static_cast<int>(v);
}

// x / 255 rounded, for x up to 255 * 255 * 2.
constexpr std::uint32_t divide255(std::uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// One colour blended over many pixels, in integers: the bulk of a menu is solid fills.
class FlatBlend {
public:
  explicit FlatBlend(const Colour& c)
      : a_(static_cast<std::uint32_t>(std::clamp(c.a, 0.0f, 1.0f) * 255.0f + 0.5f)), keep_(255 - a_),
        r_(channel(c.r) * a_), g_(channel(c.g) * a_), b_(channel(c.b) * a_),
        opaque_(rgba(static_cast<std::uint8_t>(channel(c.r)), static_cast<std::uint8_t>(channel(c.g)),
                     static_cast<std::uint8_t>(channel(c.b)), 255)) {}

  bool visible() const { return a_ != 0; }

  void operator()(std::uint32_t& dst) const {
    if (keep_ == 0) {
      dst = opaque_;
      return;
    }
    dst = rgba(static_cast<std::uint8_t>(divide255(r_ + red(dst) * keep_)),
               static_cast<std::uint8_t>(divide255(g_ + green(dst) * keep_)),
               static_cast<std::uint8_t>(divide255(b_ + blue(dst) * keep_)),
               static_cast<std::uint8_t>(a_ + divide255(alpha(dst) * keep_)));
  }

private:
  static std::uint32_t channel(float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }
  std::uint32_t a_, keep_, r_, g_, b_, opaque_;
};

struct Triangle {
  std::array<const ImDrawVert*, 3> v;
};

void drawTriangle(Image& target, const raster::PixelRect& clip, const Triangle& t, const Image* texture,
                  const ImVec2& origin) {
  const float xs[3] = {t.v[0]->pos.x - origin.x, t.v[1]->pos.x - origin.x, t.v[2]->pos.x - origin.x};
  const float ys[3] = {t.v[0]->pos.y - origin.y, t.v[1]->pos.y - origin.y, t.v[2]->pos.y - origin.y};
  const Colour c[3] = {unpack(t.v[0]->col), unpack(t.v[1]->col), unpack(t.v[2]->col)};
  const bool flatColour = t.v[0]->col == t.v[1]->col && t.v[1]->col == t.v[2]->col;
  const bool flatUv = t.v[0]->uv.x == t.v[1]->uv.x && t.v[1]->uv.x == t.v[2]->uv.x && t.v[0]->uv.y == t.v[1]->uv.y &&
                      t.v[1]->uv.y == t.v[2]->uv.y;
  // Solid shapes sample one texel (the atlas's white pixel) everywhere: one colour for the triangle.
  if (flatColour && (flatUv || texture == nullptr)) {
    Colour src = c[0];
    if (texture != nullptr) {
      const Colour texel = sampleBilinear(*texture, t.v[0]->uv.x, t.v[0]->uv.y);
      src = Colour{src.r * texel.r, src.g * texel.g, src.b * texel.b, src.a * texel.a};
    }
    const FlatBlend flat(src);
    if (flat.visible())
      raster::fillTriangle(clip, xs, ys, [&](int x, int y, float, float, float) { flat(target.at(x, y)); });
    return;
  }
  raster::fillTriangle(clip, xs, ys, [&](int x, int y, float w0, float w1, float w2) {
    Colour src{c[0].r * w0 + c[1].r * w1 + c[2].r * w2, c[0].g * w0 + c[1].g * w1 + c[2].g * w2,
               c[0].b * w0 + c[1].b * w1 + c[2].b * w2, c[0].a * w0 + c[1].a * w1 + c[2].a * w2};
    if (texture != nullptr) {
      const float u = t.v[0]->uv.x * w0 + t.v[1]->uv.x * w1 + t.v[2]->uv.x * w2;
      const float v = t.v[0]->uv.y * w0 + t.v[1]->uv.y * w1 + t.v[2]->uv.y * w2;
      const Colour texel = sampleBilinear(*texture, u, v);
      src = Colour{src.r * texel.r, src.g * texel.g, src.b * texel.b, src.a * texel.a};
    }
    blend(target.at(x, y), src);
  });
}

void drawList(Image& target, const raster::PixelRect& viewport, const ImDrawList& list, const ImVec2& origin) {
  const int vertexCount = list.VtxBuffer.Size;
  const int indexCount = list.IdxBuffer.Size;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback != nullptr) {
      // Resetting render state means nothing to a renderer that keeps none.
      if (cmd.UserCallback != ImDrawCallback_ResetRenderState)
        cmd.UserCallback(&list, &cmd);
      continue;
    }
    const raster::PixelRect clip =
        raster::PixelRect{pixelEdge(cmd.ClipRect.x - origin.x), pixelEdge(cmd.ClipRect.y - origin.y),
                          pixelEdge(cmd.ClipRect.z - origin.x), pixelEdge(cmd.ClipRect.w - origin.y)}
            .intersect(viewport);
    if (clip.empty())
      continue;
    // Draw data names textures by bare pointer; one that is not a live texture draws untextured
    // rather than read freed memory.
    const Image* texture = nullptr;
    if (cmd.TextureId != nullptr && is_live_texture(cmd.TextureId))
      texture = &static_cast<const Texture2D*>(cmd.TextureId)->image();
    const std::int64_t first = cmd.IdxOffset;
    const std::int64_t last = first + cmd.ElemCount;
    if (last > indexCount)
      continue; // a command past the end of its index buffer is malformed: skipped whole
    for (std::int64_t i = first; i + 2 < last; i += 3) {
      Triangle t;
      bool valid = true;
      for (int k = 0; k < 3; ++k) {
        const std::int64_t vertex = std::int64_t{list.IdxBuffer[static_cast<int>(i + k)]} + cmd.VtxOffset;
        valid = valid && vertex < vertexCount;
        t.v[k] = valid ? &list.VtxBuffer[static_cast<int>(vertex)] : nullptr;
      }
      if (valid)
        drawTriangle(target, clip, t, texture, origin);
    }
  }
}

} // namespace

bool imgui_draw_layout_matches(int versionNumber, std::size_t vertexSize, std::size_t indexSize,
                               std::size_t commandSize, std::size_t drawDataSize) {
  return versionNumber == IMGUI_VERSION_NUM && vertexSize == sizeof(ImDrawVert) && indexSize == sizeof(ImDrawIdx) &&
         commandSize == sizeof(ImDrawCmd) && drawDataSize == sizeof(ImDrawData);
}

void DeviceContext::drawImGui(const ImDrawData* drawData) {
  if (drawData == nullptr || !drawData->Valid || view_ == nullptr || drawData->CmdListsCount <= 0 ||
      drawData->CmdLists == nullptr)
    return;
  Image& target = view_->texture().image();
  // The viewport covers the display size from the target's corner, clipped to the target.
  const raster::PixelRect viewport =
      raster::PixelRect{0, 0, pixelEdge(drawData->DisplaySize.x), pixelEdge(drawData->DisplaySize.y)}.intersect(
          raster::PixelRect{0, 0, target.width, target.height});
  if (viewport.empty())
    return;
  for (int n = 0; n < drawData->CmdListsCount; ++n) {
    if (drawData->CmdLists[n] != nullptr)
      drawList(target, viewport, *drawData->CmdLists[n], drawData->DisplayPos);
  }
}

} // namespace sim::graphics
