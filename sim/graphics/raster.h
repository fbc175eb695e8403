#pragma once
// Triangle scan conversion shared by the scene and the Dear ImGui renderer. Pixels are sampled at
// their centres, and a pixel exactly on an edge belongs to just one of the two triangles sharing
// that edge (a fixed tie-break on the edge direction), so meshes of translucent triangles blend
// every pixel once, as a GPU rasteriser guarantees.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace sim::graphics::raster {

// Half-open pixel rectangle [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  PixelRect intersect(const PixelRect& o) const {
    return PixelRect{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

constexpr int kSubpixelBits = 8;
constexpr std::int64_t kOne = std::int64_t{1} << kSubpixelBits;
// Vertices further out than this are refused rather than overflow the fixed-point edge equations.
constexpr float kMaxCoordinate = 1.0e6f;

// Calls shade(x, y, w0, w1, w2) for every pixel of `bounds` whose centre lies in the triangle
// (xs[i], ys[i]); the weights are the barycentric coordinates of the pixel centre, in vertex order.
// Either winding is drawn; degenerate and non-finite triangles draw nothing.
template <typename Shade>
void fillTriangle(const PixelRect& bounds, const float xs[3], const float ys[3], Shade&& shade) {
  std::int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(xs[i]) < kMaxCoordinate) || !(std::fabs(ys[i]) < kMaxCoordinate))
      return;
    X[i] = std::llround(xs[i] * static_cast<float>(kOne));
    Y[i] = std::llround(ys[i] * static_cast<float>(kOne));
  }
  int order[3] = {0, 1, 2};
  std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
  if (area == 0)
    return;
  if (area < 0) {
    std::swap(order[1], order[2]);
    area = -area;
  }
  const std::int64_t ax = X[order[0]], ay = Y[order[0]];
  const std::int64_t bx = X[order[1]], by = Y[order[1]];
  const std::int64_t cx = X[order[2]], cy = Y[order[2]];

  const PixelRect box{static_cast<int>(std::floor(static_cast<double>(std::min({ax, bx, cx})) / kOne)),
                      static_cast<int>(std::floor(static_cast<double>(std::min({ay, by, cy})) / kOne)),
                      static_cast<int>(std::floor(static_cast<double>(std::max({ax, bx, cx})) / kOne)) + 1,
                      static_cast<int>(std::floor(static_cast<double>(std::max({ay, by, cy})) / kOne)) + 1};
  const PixelRect area2d = box.intersect(bounds);
  if (area2d.empty())
    return;

  // Edge e opposite vertex e: E(p) = (q - p0) x (p1 - p0) in the orientation that makes the
  // inside positive. Stepping one pixel right or down adds a constant.
  struct Edge {
    std::int64_t stepX, stepY, atOrigin;
  };
  auto makeEdge = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    const std::int64_t dx = x1 - x0, dy = y1 - y0;
    // Tie-break: on-edge pixels belong to edges pointing down, or right when horizontal.
    const std::int64_t bias = (dy > 0 || (dy == 0 && dx > 0)) ? 0 : -1;
    const std::int64_t px = std::int64_t{area2d.x0} * kOne + kOne / 2;
    const std::int64_t py = std::int64_t{area2d.y0} * kOne + kOne / 2;
    return Edge{-dy * kOne, dx * kOne, dx * (py - y0) - dy * (px - x0) + bias};
  };
  // Edge (b, c) weighs a, (c, a) weighs b, (a, b) weighs c: each is `area` at its vertex.
  Edge edges[3] = {makeEdge(bx, by, cx, cy), makeEdge(cx, cy, ax, ay), makeEdge(ax, ay, bx, by)};
  // The tie-break bias (one unit of `area`) is too small to matter in the weights.
  const float inverseArea = 1.0f / static_cast<float>(area);

  std::int64_t row[3] = {edges[0].atOrigin, edges[1].atOrigin, edges[2].atOrigin};
  for (int y = area2d.y0; y < area2d.y1; ++y) {
    // The pixels of this row inside all three edges form one span; find its ends from the edge
    // equations instead of testing every pixel of the bounding box.
    std::int64_t first = 0, end = area2d.x1 - area2d.x0;
    for (int k = 0; k < 3 && first < end; ++k) {
      const std::int64_t step = edges[k].stepX, e = row[k];
      if (step == 0) {
        if (e < 0)
          end = first;
      } else if (step > 0) {
        if (e < 0)
          first = std::max(first, (-e + step - 1) / step);
      } else if (e < 0) {
        end = first;
      } else {
        end = std::min(end, e / -step + 1);
      }
    }
    std::int64_t e[3] = {row[0] + edges[0].stepX * first, row[1] + edges[1].stepX * first,
                         row[2] + edges[2].stepX * first};
    for (std::int64_t i = first; i < end; ++i) {
      float w[3];
      w[order[0]] = static_cast<float>(e[0]) * inverseArea;
      w[order[1]] = static_cast<float>(e[1]) * inverseArea;
      w[order[2]] = static_cast<float>(e[2]) * inverseArea;
      shade(area2d.x0 + static_cast<int>(i), y, w[0], w[1], w[2]);
      e[0] += edges[0].stepX;
      e[1] += edges[1].stepX;
      e[2] += edges[2].stepX;
    }
    row[0] += edges[0].stepY;
    row[1] += edges[1].stepY;
    row[2] += edges[2].stepY;
  }
}

} // namespace sim::graphics::raster
