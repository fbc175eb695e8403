/*
 * Renders boxes standing on the ground into an Image with a small software perspective pipeline,
 * and supplies a framing camera and a seeded sample city. draw_scene clears a depth buffer, builds
 * a View from the camera and fills each row with sky or ground. It then splits every box of
 * positive size into its top and four walls and draws each face that points at the eye. A face is
 * moved into view space, clipped at the near plane and projected. It is then fanned into triangles
 * filled through raster::fillTriangle, with 1/z as depth. project_point reuses makeView and the
 * same projection, so its pixels land where drawFace draws.
 */
#include "sim/graphics/scene.h"

#include "sim/graphics/device.h"
#include "sim/graphics/raster.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sim::graphics {

namespace {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero-length vector has no direction, so it maps to +z instead of dividing by zero.
Vec3 normalise(Vec3 a) {
  const float length = std::sqrt(dot(a, a));
  return length > 0 ? a * (1.0f / length) : Vec3{0, 0, 1};
}

// Points nearer than this along forward are clipped or rejected, which also keeps the 1/vz used in
// projection at or below 0.1.
constexpr float kNear = 10.0f; // cm
// Direction towards the light, not of unit length; drawFace normalises it before the dot product.
constexpr Vec3 kToLight{0.45f, 0.3f, 0.84f};

// Camera basis in world space plus projection: a view-space point (vx, vy, vz) lands at (halfWidth
// + vx*focal/vz, halfHeight - vy*focal/vz).
struct View {
  Vec3 eye, right, up, forward;
  float focal = 1;
  float halfWidth = 0, halfHeight = 0;
};

View makeView(const SceneCamera& camera, int width, int height) {
  constexpr float kRadians = 3.14159265f / 180.0f;
  // Forward is the unit vector with yaw turning from +x towards +y and pitch rising from the
  // horizon; pitch 0 and yaw 0 give (1, 0, 0).
  const float pitch = camera.pitch * kRadians, yaw = camera.yaw * kRadians;
  View v;
  v.eye = {camera.location[0], camera.location[1], camera.location[2]};
  v.forward = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
  // Left-handed: right is up x forward. Looking straight up or down, the yaw still says where right is.
  const Vec3 flatRight = cross(Vec3{0, 0, 1}, v.forward);
  // When forward is vertical the cross product vanishes; the fallback is the horizontal
  // perpendicular to yaw, which for yaw 0 is (0, 1, 0), the same +y the cross product gives for a
  // level view.
  v.right = dot(flatRight, flatRight) > 1e-8f ? normalise(flatRight) : Vec3{-std::sin(yaw), std::cos(yaw), 0};
  // Forward and right are orthogonal unit vectors, so up is unit too; with forward (1,0,0) and
  // right (0,1,0) it is (0,0,1).
  v.up = cross(v.forward, v.right);
  v.halfWidth = width * 0.5f;
  v.halfHeight = height * 0.5f;
  // A NaN or infinite field of view falls back to 90 degrees before the clamp, so tan below stays
  // finite and positive.
  const float asked = std::isfinite(camera.fovDegrees) ? camera.fovDegrees : 90.0f;
  const float fov = std::clamp(asked, kMinDrawnFov, kMaxDrawnFov) * kRadians;
  // Distance at which half the target width spans half the view: 90 degrees on a 640-wide target
  // gives 320 / tan(45°) = 320.
  v.focal = v.halfWidth / std::tan(fov * 0.5f);
  return v;
}

// Per-channel blend from a at t = 0 to b at t = 1, rounded to nearest; t is clamped so callers may
// pass unbounded factors.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  auto lerp = [t](std::uint8_t x, std::uint8_t y) { return static_cast<std::uint8_t>(x + (y - x) * t + 0.5f); };
  return rgba(lerp(red(a), red(b)), lerp(green(a), green(b)), lerp(blue(a), blue(b)));
}

std::uint32_t scale(std::uint32_t c, float s) {
  // Clamping before the cast makes factors above 1 saturate at 255 instead of wrapping.
  auto f = [s](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v * s, 0.0f, 255.0f)); };
  return rgba(f(red(c)), f(green(c)), f(blue(c)));
}

// Sky above the horizon, ground below it. Without roll the view ray's height depends on the row
// only, so each row is one colour.
void drawBackground(Image& target, const View& view) {
  constexpr std::uint32_t zenith = rgba(70, 120, 190), horizon = rgba(190, 210, 230);
  constexpr std::uint32_t nearGround = rgba(88, 96, 80), farGround = rgba(150, 160, 150);
  for (int y = 0; y < target.height; ++y) {
    // Ray through the centre of row y at the middle column; its z is the sine of its elevation, so
    // the row's colour depends on that alone.
    const Vec3 ray = normalise(view.forward * view.focal + view.up * (view.halfHeight - (y + 0.5f)));
    // Sqrt makes the blend change fastest near the horizon; below it, the 1.6 factor reaches
    // nearGround once the ray's downward sine is 0.39 and clamps beyond.
    const std::uint32_t colour = ray.z >= 0 ? mix(horizon, zenith, std::sqrt(ray.z)) : mix(farGround, nearGround, std::sqrt(-ray.z) * 1.6f);
    std::fill_n(target.pixels.begin() + static_cast<std::ptrdiff_t>(y) * target.width, target.width, colour);
  }
}

// A corner of a face: position in view space, and the face's own coordinates in cm (along its
// width, up its height) for the window pattern.
struct Corner {
  float vx, vy, vz;
  float s, t;
};

// Coordinates of p relative to the eye along right, up and forward; vz is depth along the view
// direction.
Corner toView(const View& view, Vec3 p, float s, float t) {
  const Vec3 d = p - view.eye;
  return Corner{dot(d, view.right), dot(d, view.up), dot(d, view.forward), s, t};
}

// Clips a convex polygon to the part in front of the near plane.
int clipNear(const Corner* in, int count, Corner* out) {
  // Clips against the single plane vz = kNear: each edge a->b keeps a when in front and adds the
  // crossing point when it crosses. A quad grows to at most five corners; a polygon wholly behind
  // returns 0.
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const Corner& a = in[i];
    const Corner& b = in[(i + 1) % count];
    const bool aIn = a.vz >= kNear, bIn = b.vz >= kNear;
    if (aIn)
      out[n++] = a;
    if (aIn != bIn) {
      // Fraction along a->b where depth reaches kNear; b.vz differs from a.vz here because exactly
      // one end is in front. s and t use the same fraction so the window pattern stays fixed to
      // the wall.
      const float k = (kNear - a.vz) / (b.vz - a.vz);
      out[n++] = Corner{a.vx + (b.vx - a.vx) * k, a.vy + (b.vy - a.vy) * k, kNear, a.s + (b.s - a.s) * k,
                        a.t + (b.t - a.t) * k};
    }
  }
  return n;
}

// One side of a box with its outward unit normal; side marks walls, which get windows, as opposed
// to the roof.
struct Face {
  std::array<Vec3, 4> corners; // bottom-left, bottom-right, top-right, top-left seen from outside
  Vec3 normal;
  float width, height;         // in cm, for the face coordinates
  bool side;
};

void drawFace(Image& target, std::vector<float>& depth, const View& view, const Face& face, std::uint32_t base) {
  // Back-face cull: the eye must lie on the normal's side of the face's plane.
  if (dot(face.normal, view.eye - face.corners[0]) <= 0)
    return; // facing away
  // Lambert shading with an ambient floor: brightness runs from 0.55 facing away from the light to
  // 1.0 facing it.
  const float light = 0.55f + 0.45f * std::max(0.0f, dot(face.normal, normalise(kToLight)));
  const std::uint32_t lit = scale(base, light);
  const std::uint32_t window = mix(scale(base, light * 0.45f), rgba(60, 80, 110), 0.5f);
  // Face coordinates (s, t) in cm at the four corners, in Face::corners order.
  const float st[4][2] = {{0, 0}, {face.width, 0}, {face.width, face.height}, {0, face.height}};
  Corner corners[4], clipped[8];
  for (int i = 0; i < 4; ++i)
    corners[i] = toView(view, face.corners[i], st[i][0], st[i][1]);
  const int n = clipNear(corners, 4, clipped);
  // Fewer than three corners left means the face lies wholly behind the near plane.
  if (n < 3)
    return;
  float xs[8], ys[8], iz[8];
  for (int i = 0; i < n; ++i) {
    // 1/z, s/z and t/z vary linearly across the screen, so interpolating them gives
    // perspective-correct s and t.
    iz[i] = 1.0f / clipped[i].vz;
    xs[i] = view.halfWidth + clipped[i].vx * view.focal * iz[i];
    ys[i] = view.halfHeight - clipped[i].vy * view.focal * iz[i];
  }
  const raster::PixelRect bounds{0, 0, target.width, target.height};
  // A fan from corner 0 is valid because clipping a convex quad by one plane leaves it convex.
  for (int k = 1; k + 1 < n; ++k) {
    const int idx[3] = {0, k, k + 1};
    const float tx[3] = {xs[0], xs[k], xs[k + 1]}, ty[3] = {ys[0], ys[k], ys[k + 1]};
    raster::fillTriangle(bounds, tx, ty, [&](int x, int y, float w0, float w1, float w2) {
      const float w[3] = {w0, w1, w2};
      float invZ = 0, sOverZ = 0, tOverZ = 0;
      for (int j = 0; j < 3; ++j) {
        invZ += w[j] * iz[idx[j]];
        sOverZ += w[j] * clipped[idx[j]].s * iz[idx[j]];
        tOverZ += w[j] * clipped[idx[j]].t * iz[idx[j]];
      }
      float& stored = depth[static_cast<std::size_t>(y) * target.width + x];
      // Larger 1/z is nearer and the buffer starts at 0, so the first face at a pixel always
      // passes; an equal value keeps the earlier face.
      if (invZ <= stored)
        return;
      stored = invZ;
      std::uint32_t colour = lit;
      if (face.side) {
        // Rows of windows, one per storey, none on the ground floor's lowest metre or the roof edge.
        const float s = sOverZ / invZ, t = tOverZ / invZ;
        // Floor-based modulo stays in 0..400 even for negative s; windows repeat every 400 cm
        // along and 350 cm up.
        const float along = s - std::floor(s * (1.0f / 400.0f)) * 400.0f;
        const float up = t - std::floor(t * (1.0f / 350.0f)) * 350.0f;
        // Example: s = 1000, t = 500 gives along 200 and up 150, a window if the wall is over 560
        // cm tall; s = 1250 gives along 50, plain wall.
        if (along > 90 && along < 310 && up > 130 && up < 290 && t > 100 && t < face.height - 60)
          colour = window;
      }
      target.at(x, y) = colour;
    });
  }
}

// Top and four walls; the base is never drawn. Each wall runs bottom-left, bottom-right,
// top-right, top-left seen from outside, its width along the bottom edge and its height up the
// wall.
std::array<Face, 5> facesOf(const SceneBox& box) {
  const float x0 = box.x - box.sizeX / 2, x1 = box.x + box.sizeX / 2;
  const float y0 = box.y - box.sizeY / 2, y1 = box.y + box.sizeY / 2;
  const float z0 = box.z, z1 = box.z + box.sizeZ;
  return {{
      {{{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 0, 1}, box.sizeX, box.sizeY, false},
      {{{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}}, {0, -1, 0}, box.sizeX, box.sizeZ, true},
      {{{{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}}}, {0, 1, 0}, box.sizeX, box.sizeZ, true},
      {{{{x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}}}, {-1, 0, 0}, box.sizeY, box.sizeZ, true},
      {{{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}}, {1, 0, 0}, box.sizeY, box.sizeZ, true},
  }};
}

} // namespace

void draw_scene(Image& target, DepthStencilView* depthView, const Scene& scene) {
  if (target.width <= 0 || target.height <= 0)
    return;
  // One buffer per thread reused across calls, so draws on different threads without a fitting
  // depth view never share depth.
  thread_local std::vector<float> scratch;
  const bool viewFits = depthView != nullptr && depthView->width() == target.width && depthView->height() == target.height;
  std::vector<float>& depth = viewFits ? depthView->depth() : scratch;
  // Reset to 0 on every call, a reused depth view included, so no depth survives from an earlier
  // frame.
  depth.assign(static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height), 0.0f);

  const View view = makeView(scene.camera, target.width, target.height);
  drawBackground(target, view);
  for (const SceneBox& box : scene.boxes) {
    // The negated test also skips NaN sizes.
    if (!(box.sizeX > 0 && box.sizeY > 0 && box.sizeZ > 0))
      continue;
    for (const Face& face : facesOf(box))
      drawFace(target, depth, view, face, box.colour);
  }
}

bool project_point(const SceneCamera& camera, int width, int height, const float point[3], float& x, float& y) {
  const View view = makeView(camera, width, height);
  const Corner c = toView(view, Vec3{point[0], point[1], point[2]}, 0, 0);
  // The negated comparison also rejects a NaN depth.
  if (!(c.vz >= kNear))
    return false;
  x = view.halfWidth + c.vx * view.focal / c.vz;
  y = view.halfHeight - c.vy * view.focal / c.vz;
  return true;
}

SceneCamera orbit_camera(const std::vector<SceneBox>& boxes, double angleDegrees) {
  // With no boxes the bounds are a 4000 cm square around the origin and tallest stays 0; otherwise
  // the huge sentinels give way to the first box.
  float lo[2] = {-2000, -2000}, hi[2] = {2000, 2000};
  float tallest = 0;
  if (!boxes.empty()) {
    lo[0] = lo[1] = 1e30f;
    hi[0] = hi[1] = -1e30f;
  }
  for (const SceneBox& b : boxes) {
    lo[0] = std::min(lo[0], b.x - b.sizeX / 2);
    hi[0] = std::max(hi[0], b.x + b.sizeX / 2);
    lo[1] = std::min(lo[1], b.y - b.sizeY / 2);
    hi[1] = std::max(hi[1], b.y + b.sizeY / 2);
    tallest = std::max(tallest, b.z + b.sizeZ);
  }
  const float cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
  // Far enough to see the widest side of the city and the top of its tallest building.
  const float radius = std::max({hi[0] - lo[0], hi[1] - lo[1], tallest * 1.2f}) * 0.9f + 2000.0f;
  // Looking down 20 degrees with a 90-degree horizontal view keeps a band of sky above the horizon.
  constexpr float pitch = 20.0f * 3.14159265f / 180.0f;
  const double a = angleDegrees * 3.14159265358979 / 180.0;
  const Vec3 target{cx, cy, tallest * 0.3f};
  // The eye sits radius * tan(20°) above the target, so the pitch derived below comes out at -20
  // degrees.
  const Vec3 eye{cx + radius * static_cast<float>(std::cos(a)), cy + radius * static_cast<float>(std::sin(a)),
                 target.z + radius * std::tan(pitch)};
  const Vec3 d = target - eye;
  constexpr float kDegrees = 180.0f / 3.14159265f;
  SceneCamera camera;
  camera.location[0] = eye.x;
  camera.location[1] = eye.y;
  camera.location[2] = eye.z;
  // Pitch and yaw come from the eye-to-target direction, so the camera aims at a point 30% up the
  // tallest building.
  camera.pitch = std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y)) * kDegrees;
  camera.yaw = std::atan2(d.y, d.x) * kDegrees;
  camera.fovDegrees = 90;
  return camera;
}

std::vector<SceneBox> sample_city(int blocksPerSide, std::uint32_t seed) {
  std::vector<SceneBox> boxes;
  if (blocksPerSide <= 0)
    return boxes;
  // Xorshift32 state; a zero state would stay zero forever, so a zero seed is replaced by a fixed
  // non-zero one.
  std::uint32_t state = seed != 0 ? seed : 0x9E3779B9u;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Values in [0, 1) in steps of 0.0001. The order of calls below fixes the city for a seed;
    // reordering them changes every building.
    return static_cast<float>(state % 10000) / 10000.0f;
  };
  constexpr std::uint32_t palette[] = {rgba(196, 190, 176), rgba(160, 168, 178), rgba(204, 170, 140),
                                       rgba(150, 140, 130), rgba(220, 214, 200), rgba(120, 130, 145)};
  constexpr float spacing = 3000;
  // Centres the grid on the origin: three blocks per side give centres at -3000, 0 and 3000.
  const float offset = (blocksPerSide - 1) * spacing / 2;
  for (int i = 0; i < blocksPerSide; ++i) {
    for (int j = 0; j < blocksPerSide; ++j) {
      SceneBox b;
      b.x = i * spacing - offset;
      b.y = j * spacing - offset;
      // Footprints of 1500 to 2400 cm leave at least 600 cm of street between centres 3000 cm
      // apart.
      b.sizeX = 1500 + next() * 900;
      b.sizeY = 1500 + next() * 900;
      // The product of two draws skews heights towards the low end of 1400 to 9400 cm.
      b.sizeZ = 1400 + next() * next() * 8000;
      b.colour = palette[static_cast<int>(next() * 6) % 6];
      boxes.push_back(b);
    }
  }
  return boxes;
}

} // namespace sim::graphics
