#include "ui/mod_page.h"

#include "core/mod_status.h"

#include <imgui.h>

#include <atomic>

namespace rubble::ui {

namespace {
std::atomic<std::uint64_t> g_draws{0};
}

void drawModPage(bool inLoaderTab) {
  g_draws.fetch_add(1, std::memory_order_relaxed);
  const std::string status = statusLineCopy();
  ImGui::TextWrapped("%s", status.c_str());
}

std::uint64_t modPageDrawCount() { return g_draws.load(std::memory_order_relaxed); }

} // namespace rubble::ui
