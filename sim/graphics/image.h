#pragma once
// A CPU image of 8-bit RGBA pixels (red in the lowest byte of each 32-bit word, so the bytes in
// memory read R, G, B, A), the form of every texture, back buffer and presented frame.

#include "sim/sim_api.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::graphics {

constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}
constexpr std::uint8_t red(std::uint32_t c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t green(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t blue(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr std::uint8_t alpha(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 24); }

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels; // width * height, rows top to bottom

  Image() = default;
  Image(int w, int h, std::uint32_t fill = 0)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Writes the image as an RGBA PNG, through a temporary file moved into place, so a reader never
// sees half a picture. False with a reason when it cannot be written.
SIM_API bool write_png(const std::filesystem::path& path, const Image& image, std::string* error = nullptr);
// Reads a PNG (any channel count) as RGBA. False when it is missing or not a picture.
SIM_API bool read_png(const std::filesystem::path& path, Image& image);

} // namespace sim::graphics
