#include "tests/ui/page_text.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rubble::test {

namespace {
// Dear ImGui's logging ends at the End of any top-level window (a tooltip, a combo's list) and then
// empties its own buffer: the text goes to a file of ours instead, which keeps what came before.
std::FILE* g_stream = nullptr;
} // namespace

void beginTextCapture() {
  g_stream = std::tmpfile();
  ImGui::LogToTTY();
  ImGui::GetCurrentContext()->LogFile = g_stream;
}

std::string endTextCapture() {
  ImGui::LogFinish();
  std::string text;
  if (g_stream == nullptr)
    return text;
  std::rewind(g_stream);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, g_stream)) > 0;)
    text.append(chunk, n);
  std::fclose(g_stream);
  g_stream = nullptr;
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
