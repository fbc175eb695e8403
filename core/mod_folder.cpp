/*
 * Finds the mod folder by cutting this library's module path twice at its last separator, dropping
 * the file name and then its folder.
 */
#include "core/mod_folder.h"

#include "mod/host/os.h"

namespace rubble {

namespace {

// Example: u"C:/m/dlls/main.dll" gives u"C:/m/dlls", and a path with no separator comes back
// whole.
std::u16string_view cutLastComponent(std::u16string_view path) {
  size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? path : path.substr(0, cut);
}

} // namespace

std::u16string modFolderFromLibraryPath(std::u16string_view libraryPath) {
  return std::u16string(cutLastComponent(cutLastComponent(libraryPath)));
}

std::u16string ownModFolder() {
  // The address of a function in this library identifies the library's own module.
  return modFolderFromLibraryPath(host::modulePathText(reinterpret_cast<const void*>(&ownModFolder)));
}

} // namespace rubble
