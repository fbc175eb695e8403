// The renderer's handling of draw data built by hand: coverage and blending of shared edges,
// clip rectangles, texturing, the display origin, and malformed lists (which must never make it
// read outside the buffers it was given).

#include "sim/graphics/device.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace sg = sim::graphics;

namespace {

// Opaque black; changed() reports any pixel that differs from it.
constexpr std::uint32_t kBackground = sg::rgba(0, 0, 0, 255);
constexpr int kSize = 16;

// A kSize x kSize black render target bound to a device's context.
class Canvas : public ::testing::Test {
protected:
  // Uses the Warp driver. The 16 x 16 target starts filled with kBackground and is bound as the
  // only render target.
  void SetUp() override {
    ASSERT_EQ(sg::create_device(sg::DriverType::Warp, 0, nullptr, 0, sg::SDK_VERSION, &device, nullptr, &context), sg::S_OK);
    std::vector<std::uint32_t> black(kSize * kSize, kBackground);
    device->createTexture2D(kSize, kSize, black.data(), &target);
    device->createRenderTargetView(target, &view);
    context->setRenderTargets(1, &view, nullptr);
  }
  void TearDown() override {
    // Unbinds the view before releasing it, then frees the objects in reverse order of creation.
    context->setRenderTargets(0, nullptr, nullptr);
    view->Release();
    target->Release();
    context->Release();
    device->Release();
  }

  // Wraps one list in draw data marked valid. By default the display covers the whole target from
  // the origin, so vertex positions equal pixel positions.
  void draw(ImDrawList& list, ImVec2 displayPos = ImVec2(0, 0), ImVec2 displaySize = ImVec2(kSize, kSize)) {
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdListsCount = 1;
    data.CmdLists = lists;
    data.DisplayPos = displayPos;
    data.DisplaySize = displaySize;
    context->drawImGui(&data);
  }

  // Pixels that changed, as a set of "x,y" for readable failures.
  std::vector<std::pair<int, int>> changed() const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if (target->image().at(x, y) != kBackground)
          out.emplace_back(x, y);
    return out;
  }

  sg::Device* device = nullptr;
  sg::DeviceContext* context = nullptr;
  sg::Texture2D* target = nullptr;
  sg::RenderTargetView* view = nullptr;
};

// Appends a quad as two triangles sharing the diagonal (x0, y0)-(x1, y1).
void addQuad(ImDrawList& list, float x0, float y0, float x1, float y1, ImU32 colour, ImVec2 uv0 = ImVec2(0, 0),
             ImVec2 uv1 = ImVec2(0, 0)) {
  // New vertices go after those already in the list, so indices are shifted by the current count.
  // The vertex order is (x0,y0), (x1,y0), (x1,y1), (x0,y1); triangle 0-1-2 lies above the diagonal
  // and 0-2-3 below it.
  const ImDrawIdx base = static_cast<ImDrawIdx>(list.VtxBuffer.Size);
  list.VtxBuffer.push_back(ImDrawVert{ImVec2(x0, y0), uv0, colour});
  list.VtxBuffer.push_back(ImDrawVert{ImVec2(x1, y0), ImVec2(uv1.x, uv0.y), colour});
  list.VtxBuffer.push_back(ImDrawVert{ImVec2(x1, y1), uv1, colour});
  list.VtxBuffer.push_back(ImDrawVert{ImVec2(x0, y1), ImVec2(uv0.x, uv1.y), colour});
  for (int i : {0, 1, 2, 0, 2, 3})
    list.IdxBuffer.push_back(static_cast<ImDrawIdx>(base + i));
}

// Only the clip, texture, index range and vertex offset are set; the vertex offset is added to
// every index the command reads.
void addCommand(ImDrawList& list, ImVec4 clip, unsigned first, unsigned count, void* texture = nullptr,
                unsigned vertexOffset = 0) {
  ImDrawCmd cmd;
  cmd.ClipRect = clip;
  cmd.TextureId = texture;
  cmd.IdxOffset = first;
  cmd.ElemCount = count;
  cmd.VtxOffset = vertexOffset;
  list.CmdBuffer.push_back(cmd);
}

// Clip rectangles are x0, y0, x1, y1 in display coordinates.
const ImVec4 kEverything(0, 0, kSize, kSize);

// Pixels with x0 <= x < x1 and y0 <= y < y1, in changed()'s order.
std::vector<std::pair<int, int>> rect(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> out;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      out.emplace_back(x, y);
  return out;
}

// The pixels of the second triangle of addQuad(0, 0, 4, 4): below the diagonal, and the diagonal
// itself, which the tie-break gives to this triangle.
std::vector<std::pair<int, int>> secondTriangleOf4x4() {
  // Triangle 0-2-3 of that quad is (0,0), (4,4), (0,4). Row y holds x = 0..y, which gives 1 + 2 +
  // 3 + 4 = 10 pixels.
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x <= y; ++x)
      out.emplace_back(x, y);
  return out;
}

} // namespace

TEST_F(Canvas, TranslucentQuadBlendsEveryCoveredPixelExactlyOnce) {
  ImDrawList list(nullptr);
  // Pixel centres from 2.5 to 9.5 fall inside, 64 pixels in all. Alpha 128 over black gives red
  // 128, and a diagonal pixel drawn by both triangles would come out brighter.
  addQuad(list, 2, 2, 10, 10, IM_COL32(255, 0, 0, 128)); // the diagonal runs through pixel centres
  addCommand(list, kEverything, 0, 6);
  draw(list);
  EXPECT_EQ(changed(), rect(2, 2, 10, 10)) << "pixel centres inside the edges, no more";
  for (auto [x, y] : changed())
    EXPECT_EQ(target->image().at(x, y), sg::rgba(128, 0, 0, 255)) << x << "," << y;
}

TEST_F(Canvas, WhatIsDrawnFollowsClipRectanglesOffsetsAndTheDisplay) {
  struct Case {
    const char* what;
    std::function<void(ImDrawList&)> build;
    ImVec2 displayPos, displaySize;
    std::vector<std::pair<int, int>> expected;
  };
  const std::vector<Case> cases = {
      {"clip rectangle",
       [](ImDrawList& l) {
         addQuad(l, 0, 0, kSize, kSize, IM_COL32_WHITE);
         addCommand(l, ImVec4(4, 5, 8, 7), 0, 6);
       },
       ImVec2(0, 0), ImVec2(kSize, kSize), rect(4, 5, 8, 7)},
      {"clip rectangle far outside",
       [](ImDrawList& l) {
         addQuad(l, 0, 0, kSize, kSize, IM_COL32_WHITE);
         // Infinite and huge bounds are cut to the target, which leaves rows 0 to 2.
         addCommand(l, ImVec4(-5e9f, -5e9f, std::numeric_limits<float>::infinity(), 3), 0, 6);
       },
       ImVec2(0, 0), ImVec2(kSize, kSize), rect(0, 0, kSize, 3)},
      {"display origin",
       [](ImDrawList& l) {
         // Positions are in display space, so with DisplayPos (100, 100) the quad lands on pixels
         // x 2..5, y 3..4.
         addQuad(l, 102, 103, 106, 105, IM_COL32_WHITE);
         addCommand(l, ImVec4(100, 100, 100 + kSize, 100 + kSize), 0, 6);
       },
       ImVec2(100, 100), ImVec2(kSize, kSize), rect(2, 3, 6, 5)},
      {"display smaller than the target",
       [](ImDrawList& l) {
         // Only the 5 x 4 display area at the top left is drawn, though the quad covers the whole
         // target.
         addQuad(l, 0, 0, kSize, kSize, IM_COL32_WHITE);
         addCommand(l, kEverything, 0, 6);
       },
       ImVec2(0, 0), ImVec2(5, 4), rect(0, 0, 5, 4)},
      {"vertex offset",
       [](ImDrawList& l) {
         addQuad(l, 0, 0, 2, 2, IM_COL32_WHITE);
         addQuad(l, 6, 6, 8, 8, IM_COL32_WHITE);
         addCommand(l, kEverything, 0, 6, nullptr, 4); // the first quad's indices, the second's vertices
       },
       ImVec2(0, 0), ImVec2(kSize, kSize), rect(6, 6, 8, 8)},
      {"command past the end of the indices",
       [](ImDrawList& l) {
         addQuad(l, 0, 0, 4, 4, IM_COL32_WHITE);
         // The command asks for 600 indices from a list holding 6, and the whole command is
         // dropped, not just the missing part.
         addCommand(l, kEverything, 0, 600);
       },
       ImVec2(0, 0), ImVec2(kSize, kSize), {}},
      {"index past the end of the vertices",
       [](ImDrawList& l) {
         addQuad(l, 0, 0, 4, 4, IM_COL32_WHITE);
         l.IdxBuffer[1] = 60000; // breaks the first triangle only
         addCommand(l, kEverything, 0, 6);
       },
       ImVec2(0, 0), ImVec2(kSize, kSize), secondTriangleOf4x4()},
      {"vertex that is not a number",
       [](ImDrawList& l) {
         addQuad(l, 0, 0, 4, 4, IM_COL32_WHITE);
         // Vertex 1 belongs only to the first triangle, so, as with the bad index, the second
         // triangle is still drawn.
         l.VtxBuffer[1].pos.x = std::nanf("");
         addCommand(l, kEverything, 0, 6);
       },
       ImVec2(0, 0), ImVec2(kSize, kSize), secondTriangleOf4x4()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One canvas serves every case, so it is cleared to black between them.
    std::fill(target->image().pixels.begin(), target->image().pixels.end(), kBackground);
    ImDrawList list(nullptr);
    c.build(list);
    draw(list, c.displayPos, c.displaySize);
    EXPECT_EQ(changed(), c.expected);
  }
}

TEST_F(Canvas, TextureIsSampledAndTintedByTheVertexColour) {
  const std::uint32_t texels[4] = {sg::rgba(255, 255, 255), sg::rgba(255, 0, 0), sg::rgba(0, 255, 0),
                                   sg::rgba(0, 0, 255, 0)};
  sg::Texture2D* texture = nullptr;
  // Texels in row order: white, red, green, and a blue one with alpha 0.
  ASSERT_EQ(device->createTexture2D(2, 2, texels, &texture), sg::S_OK);
  ImDrawList list(nullptr);
  // One pixel per texel, tinted to half red.
  addQuad(list, 4, 4, 6, 6, IM_COL32(128, 255, 255, 255), ImVec2(0, 0), ImVec2(1, 1));
  addCommand(list, kEverything, 0, 6, texture);
  draw(list);
  // Each texel is multiplied by the tint (128, 255, 255): white gives (128, 255, 255), red gives
  // (128, 0, 0), and green stays as it is.
  EXPECT_EQ(target->image().at(4, 4), sg::rgba(128, 255, 255));
  EXPECT_EQ(target->image().at(5, 4), sg::rgba(128, 0, 0));
  EXPECT_EQ(target->image().at(4, 5), sg::rgba(0, 255, 0));
  EXPECT_EQ(target->image().at(5, 5), kBackground) << "a transparent texel leaves the target alone";

  // A texture released since the draw data was made is not read: the vertex colour is drawn.
  texture->Release();
  ImDrawList stale(nullptr);
  addQuad(stale, 0, 0, 1, 1, IM_COL32(10, 20, 30, 255));
  // The released texture's pointer is still passed as the TextureId.
  addCommand(stale, kEverything, 0, 6, texture);
  draw(stale);
  EXPECT_EQ(target->image().at(0, 0), sg::rgba(10, 20, 30));
}

TEST_F(Canvas, NothingIsDrawnWithoutABoundTargetOrValidData) {
  ImDrawList list(nullptr);
  addQuad(list, 0, 0, kSize, kSize, IM_COL32_WHITE);
  addCommand(list, kEverything, 0, 6);
  ImDrawList* lists[] = {&list};
  ImDrawData notValid;
  notValid.Valid = false;
  notValid.CmdListsCount = 1;
  notValid.CmdLists = lists;
  notValid.DisplaySize = ImVec2(kSize, kSize);
  // Data marked invalid draws nothing, a null pointer draws nothing, and valid data draws nothing
  // once no target is bound.
  context->drawImGui(&notValid);
  context->drawImGui(nullptr);
  context->setRenderTargets(0, nullptr, nullptr);
  draw(list);
  EXPECT_TRUE(changed().empty());
}
