#include "tests/ui/page_text.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rubble::test {

namespace {
// Dear ImGui's logging ends at the End of any top-level window (a tooltip, a combo's list) and then
// empties its own buffer: the text goes to a stream of ours instead, which keeps what came before.
char* g_text = nullptr;
std::size_t g_size = 0;
std::FILE* g_stream = nullptr;
} // namespace

void beginTextCapture() {
  g_stream = ::open_memstream(&g_text, &g_size);
  ImGui::LogToTTY();
  ImGui::GetCurrentContext()->LogFile = g_stream;
}

std::string endTextCapture() {
  ImGui::LogFinish();
  std::fflush(g_stream);
  std::string text(g_text, g_size);
  std::fclose(g_stream);
  std::free(g_text);
  g_stream = nullptr;
  g_text = nullptr;
  g_size = 0;
  return text;
}

bool selectTab(const char* label) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  bool found = false;
  for (int n = 0; n < g.TabBars.GetMapSize(); ++n) {
    ImGuiTabBar* bar = g.TabBars.TryGetMapData(n);
    if (bar == nullptr)
      continue;
    for (ImGuiTabItem& tab : bar->Tabs) {
      if (std::strcmp(bar->GetTabName(&tab), label) == 0) {
        bar->NextSelectedTabId = tab.ID;
        found = true;
      }
    }
  }
  return found;
}

} // namespace rubble::test
