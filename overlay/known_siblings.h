#pragma once
// The family's seven mods as the universal menu knows them, whether they are installed or not, and
// the labels of the keys that open their pages.

#include <cstddef>
#include <span>

namespace rubble::overlay {

struct KnownSibling {
  const char* id;
  const char* name;
  const char* folder; // under the loader's Mods folder
  const char* hotkey;
  const char* description;
};

// The seven rows, in menu order.
std::span<const KnownSibling> knownSiblings();

// The row whose folder is exactly `folder`; null for any other folder.
const KnownSibling* knownSiblingByFolder(const char* folder);

// The short label of a virtual-key code ("F6", "A", "Numpad 3", "key 0x41" for the rest); empty
// for 0. Written into `out` (always terminated when capacity is above 0).
void hotkeyLabel(int code, char* out, std::size_t capacity);

} // namespace rubble::overlay
