/*
 * Keeps the overlay's fixed page slots. registerPage copies a descriptor and its texts into the
 * lowest free slot and hands out a handle that carries the slot index and a generation; every
 * other operation checks that handle with validHandle before it touches the slot. Slot contents
 * change under registryLock, and the texts also under textLock, so listOtherPages can read them
 * without registryLock. Opening a page either sets a version-1 page's own window flag or steers
 * the menu through requestedPage and menuVisible, which the menu picks up on its next frame.
 */
#include "overlay/page_registry.h"

#include "mod/host/window.h"

#include <cstdio>
#include <cstring>

namespace rubble::overlay {

namespace {

// Copies at most N - 1 characters; `fallback` stands in for a null text.
template <std::size_t N>
void copyText(char (&out)[N], const char* text, const char* fallback = "") {
  // snprintf cuts the text to N - 1 characters and terminates it, so an over-long id or name is
  // truncated to fit the slot's array.
  std::snprintf(out, N, "%s", text != nullptr ? text : fallback);
}

// 31 is the id array's 32 bytes less the terminator: ids that differ only after their 31st
// character count as the same page.
bool sameId(const char* a, const char* b) { return std::strncmp(a, b, 31) == 0; }

// The texts a descriptor of each kind carries (version and folder only from kinds Own and V2).
struct PageTexts {
  const char* id = nullptr;
  const char* name = nullptr;
  const char* version = nullptr;
  const char* folder = nullptr;
};

// Read before the lock from the caller's descriptor. A V1 descriptor has no version or folder, so
// those stay null and copyText stores empty strings for them; an unknown kind yields four nulls.
PageTexts textsOf(PageKind kind, const void* descriptor) {
  switch (kind) {
  case PageKind::Own: {
    const auto* c = static_cast<const OwnPageConfig*>(descriptor);
    return {c->id, c->name, c->version, c->folder};
  }
  case PageKind::V1: {
    const auto* d = static_cast<const PageDescV1*>(descriptor);
    return {d->id, d->name, nullptr, nullptr};
  }
  case PageKind::V2: {
    const auto* d = static_cast<const PageDescV2*>(descriptor);
    return {d->id, d->name, d->version, d->folder};
  }
  }
  return {};
}

// All three records are cleared first, so only the record of `kind` holds callbacks. V1 and V2
// descriptors are copied as raw bytes of the record's size.
void storeDescriptor(PageSlot& slot, PageKind kind, const void* descriptor) {
  slot.kind.store(kind);
  slot.own = OwnPageConfig{};
  slot.v1 = PageDescV1{};
  slot.v2 = PageDescV2{};
  if (kind == PageKind::Own)
    slot.own = *static_cast<const OwnPageConfig*>(descriptor);
  else if (kind == PageKind::V1)
    std::memcpy(&slot.v1, descriptor, sizeof slot.v1);
  else
    std::memcpy(&slot.v2, descriptor, sizeof slot.v2);
}

void forgetDescriptor(PageSlot& slot) {
  slot.own = OwnPageConfig{};
  slot.own.id = slot.own.name = slot.own.version = slot.own.folder = "";
  slot.v1 = PageDescV1{};
  slot.v2 = PageDescV2{};
}

// The menu shows a slot when it is visible and the slot is either the page drawn last frame
// (currentPage) or one asked for and not yet taken by the menu (requestedPage).
bool showsInMenu(const Overlay& o, int slot) {
  return o.menuVisible.load() && (o.currentPage.load() == slot || o.requestedPage.load() == slot);
}

} // namespace

// Zero, negatives and values with bit 3 set are refused; the slot must be active and hold exactly
// this handle, so a handle from a slot's earlier generation fails. Example: 37 = 5 + 16 * 2 names
// slot 5.
bool validHandle(const Overlay& o, int handle) {
  if (handle <= 0 || (handle & 8) != 0)
    return false;
  const PageSlot& slot = o.slots[slotOf(handle)];
  return slot.active.load() && slot.handle.load() == handle;
}

int registerPage(Overlay& o, PageKind kind, const void* descriptor) {
  if (descriptor == nullptr)
    return 0;
  const PageTexts texts = textsOf(kind, descriptor);
  std::lock_guard guard(o.registryLock);
  int free = -1;
  // The loop runs over every slot even after a free one is found, so a duplicate id in a later
  // slot still refuses the page.
  for (int i = 0; i < kPageSlots; ++i) {
    const PageSlot& slot = o.slots[i];
    if (!slot.active.load()) {
      free = free < 0 ? i : free;
      continue;
    }
    // A page without an id is never refused as a duplicate; its slot stores "?" as the id.
    if (texts.id != nullptr && sameId(slot.id, texts.id))
      return 0; // one page per id
  }
  if (free < 0)
    return 0;

  PageSlot& slot = o.slots[free];
  storeDescriptor(slot, kind, descriptor);
  {
    std::lock_guard textGuard(o.textLock);
    copyText(slot.id, texts.id, "?");
    copyText(slot.name, texts.name);
    copyText(slot.version, texts.version);
    copyText(slot.folder, texts.folder);
  }
  slot.windowOpen.store(false);
  slot.hotkey.store(0);
  slot.scale = 1.0f;
  // The generation wraps within 23 bits, and the + 1 keeps the multiplier at least 1, so the
  // handle is positive and its low four bits are the slot. Example: counter 0 becomes 1, and slot
  // 2 gets 2 + 16 * 2 = 34.
  o.handleCounter = (o.handleCounter + 1) & 0x7FFFFF;
  const int handle = free + 16 * static_cast<int>(o.handleCounter + 1);
  slot.handle.store(handle);
  // active is stored last, after the descriptor and the handle it must agree with.
  slot.active.store(true);
  return handle;
}

void unregisterPage(Overlay& o, int handle) {
  std::lock_guard guard(o.registryLock);
  if (!validHandle(o, handle))
    return;
  const int index = slotOf(handle);
  // requestedPage is left as it is: the menu drops a request whose slot no longer has an entry.
  if (showsInMenu(o, index))
    o.currentPage.store(-1);
  PageSlot& slot = o.slots[index];
  slot.active.store(false);
  slot.windowOpen.store(false);
  slot.handle.store(0);
  forgetDescriptor(slot);
}

bool isPageOpen(const Overlay& o, int handle) {
  if (!validHandle(o, handle))
    return false;
  const int index = slotOf(handle);
  if (o.slots[index].kind == PageKind::V1)
    return o.slots[index].windowOpen.load();
  return showsInMenu(o, index);
}

void setPageOpen(Overlay& o, int handle, bool open) {
  if (!validHandle(o, handle))
    return;
  const int index = slotOf(handle);
  // A version-1 page only changes its window flag. Any other kind asks the menu to select this
  // slot and shows the menu; closing hides the whole menu, but only while it is on this page, and
  // returns before the cursor is released.
  if (o.slots[index].kind == PageKind::V1) {
    o.slots[index].windowOpen.store(open);
  } else if (open) {
    o.requestedPage.store(index);
    o.menuVisible.store(true);
  } else {
    if (showsInMenu(o, index))
      o.menuVisible.store(false);
    return;
  }
  // Whoever opens a page wants the cursor to reach it; closing leaves the game's confinement alone.
  if (open)
    host::releaseCursorClip();
}

int listOtherPages(Overlay& o, char* buffer, int capacity, int excludeHandle) {
  if (buffer == nullptr || capacity <= 0)
    return 0;
  std::lock_guard guard(o.textLock);
  buffer[0] = '\0';
  int length = 0;
  for (const PageSlot& slot : o.slots) {
    if (!slot.active.load() || slot.handle.load() == excludeHandle)
      continue;
    const int room = capacity - length;
    // snprintf returns the length it wanted, so a value not below the room left means the id did
    // not fit. Example: capacity 10 holding "alpha" (length 5), next id "beta": room 5, wanted 6,
    // so the partial ", be" is cut back at 5 and 5 is returned.
    const int wanted = std::snprintf(buffer + length, static_cast<std::size_t>(room), "%s%s", length > 0 ? ", " : "",
                                     slot.id);
    if (wanted < 0 || wanted >= room) {
      buffer[length] = '\0'; // what fitted before this append
      return length;
    }
    length += wanted;
  }
  return length;
}

// Only the atomics are reset; the descriptors and texts stay until a later registerPage overwrites
// the slot.
void clearAllSlots(Overlay& o) {
  std::lock_guard guard(o.registryLock);
  for (PageSlot& slot : o.slots) {
    slot.active.store(false);
    slot.windowOpen.store(false);
    slot.handle.store(0);
  }
}

} // namespace rubble::overlay
