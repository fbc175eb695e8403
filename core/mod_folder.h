#pragma once
// Where the mod's files live: the library sits at <mod folder>/dlls/main.dll.

#include <string>
#include <string_view>

namespace rubble {

// Cuts the library path at its last '\' or '/' twice (the file name, then the dlls folder). Where a
// cut finds no separator the text is left as it is at that step.
std::u16string modFolderFromLibraryPath(std::u16string_view libraryPath);

// The mod folder of this library, from its own module path.
std::u16string ownModFolder();

} // namespace rubble
