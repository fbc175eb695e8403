/*
 * Saves and loads RGBA images as PNG through stb_image. write_png checks the image's size and
 * writes to a ".part" file next to the target. It then renames that file into place, removing the
 * temporary file on failure. read_png converts any PNG to four channels and copies it into a fresh
 * Image.
 */
#include "sim/graphics/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <system_error>

namespace sim::graphics {

bool write_png(const std::filesystem::path& path, const Image& image, std::string* error) {
  auto fail = [&](std::string reason) {
    if (error != nullptr)
      *error = std::move(reason);
    return false;
  };
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    return fail("the image is empty or its pixel count does not match its size");
  std::filesystem::path temporary = path;
  temporary += ".part";
  // Four components and a stride of width * 4 bytes match Image's memory layout, one 32-bit pixel
  // read as R, G, B, A bytes.
  if (stbi_write_png(temporary.string().c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) == 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return fail("cannot move the picture to " + path.string());
  }
  return true;
}

bool read_png(const std::filesystem::path& path, Image& image) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path.string().c_str(), &w, &h, &channels, 4);
  if (data == nullptr)
    return false;
  image = Image(w, h);
  // stbi_load was asked for 4 channels, so its buffer holds w * h * 4 bytes, exactly the size of
  // the new pixel vector.
  std::memcpy(image.pixels.data(), data, image.pixels.size() * 4);
  stbi_image_free(data);
  return true;
}

} // namespace sim::graphics
