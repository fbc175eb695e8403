#pragma once
// The host's eight page slots: registering and removing pages, their open state, and the list of
// ids the menu shows. The API table's entries are these operations.

#include "overlay/overlay_state.h"

namespace rubble::overlay {

// Stores a page of `kind` (its descriptor an OwnPageConfig, PageDescV1 or PageDescV2 of at least
// that size) in the lowest free slot and returns its handle; 0 when its id (first 31 characters)
// is taken or all slots are used. Takes registryLock. Checks nothing of the overlay's state.
int registerPage(Overlay& o, PageKind kind, const void* descriptor);

// Frees the slot of a valid handle (an invalid one is ignored). Takes registryLock.
void unregisterPage(Overlay& o, int handle);

// Whether the page shows: a version-1 page's own window, or the menu on that page.
bool isPageOpen(const Overlay& o, int handle);
// Opens or closes the page (and frees the cursor when opening). No lock.
void setPageOpen(Overlay& o, int handle, bool open);

// The ids of the active pages other than `excludeHandle`, joined by ", ", as much as fits
// completely into `buffer` (always terminated); the length written. Takes only the texts' lock,
// so a page may ask from inside its drawing, and a sibling from inside its own drawing lock.
int listOtherPages(Overlay& o, char* buffer, int capacity, int excludeHandle);

// Empties every slot (stopping the overlay). Takes registryLock.
void clearAllSlots(Overlay& o);

} // namespace rubble::overlay
