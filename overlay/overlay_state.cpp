#include "overlay/overlay_state.h"

#include "mod/host/os.h"

#include <string>

namespace rubble::overlay {

Overlay& overlay() {
  static Overlay* state = new Overlay;
  return *state;
}

double now() { return host::performanceSeconds(); }

// The log runs inside the detours and the window procedure: nothing it does may throw out of it.
void overlayLog(int level, const char* utf8) {
  Overlay& o = overlay();
  if (!o.logUsable.load() || o.config.Log == nullptr)
    return;
  try {
    const std::u16string text = host::utf8ToUtf16(utf8 != nullptr ? utf8 : "");
    o.config.Log(o.config.userData, level, text.c_str());
  } catch (...) {
  }
}

void overlayLogOnce(std::atomic<bool>& seen, int level, const char* utf8) {
  if (!seen.exchange(true))
    overlayLog(level, utf8);
}

bool anyOverlayWindowOpen(const Overlay& o) {
  if (o.menuVisible.load())
    return true;
  for (const PageSlot& slot : o.slots) {
    if (slot.active.load() && slot.kind == PageKind::V1 && slot.windowOpen.load())
      return true;
  }
  return false;
}

} // namespace rubble::overlay
