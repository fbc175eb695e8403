#include "overlay/universal_menu.h"

#include "overlay/page_calls.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace rubble::overlay {

namespace {

bool inMenu(const PageSlot& slot) { return slot.active.load() && slot.kind.load() != PageKind::V1; }

// A page that left a window open or something pushed must not bring the frame down: Dear ImGui
// stops the process on an unbalanced End. What the page began inside `pageWindow` is ended here.
void endWhatThePageLeftOpen(ImGuiWindow* pageWindow) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  while (g.CurrentWindow != pageWindow && g.CurrentWindowStack.Size > 1) {
    ImGui::ErrorCheckEndWindowRecover(nullptr);
    if ((g.CurrentWindow->Flags & ImGuiWindowFlags_ChildWindow) != 0)
      ImGui::EndChild();
    else
      ImGui::End();
  }
  ImGui::ErrorCheckEndWindowRecover(nullptr);
}

// The entry to show: the page a hotkey or SetPageOpen asked for, else the one chosen before, else
// the first page with a body in the menu, else any page.
int choosePage(Overlay& o) {
  const int requested = o.requestedPage.exchange(-1);
  if (requested >= 0 && requested < kPageSlots && o.slots[requested].active.load())
    return requested;
  const int kept = o.menuSelection;
  if (kept >= 0 && kept < kPageSlots && o.slots[kept].active.load())
    return kept;
  int any = -1;
  for (int i = 0; i < kPageSlots; ++i) {
    if (inMenu(o.slots[i]))
      return i;
    if (any < 0 && o.slots[i].active.load())
      any = i;
  }
  return any;
}

void drawPageList(Overlay& o, int& selected) {
  const float width = std::max(180.0f, 13.0f * ImGui::GetFontSize());
  ImGui::BeginChild("mods_list", ImVec2(width, 0), true);
  for (int i = 0; i < kPageSlots; ++i) {
    const PageSlot& slot = o.slots[i];
    if (!slot.active.load())
      continue;
    ImGui::PushID(i);
    if (ImGui::Selectable(slot.name[0] != '\0' ? slot.name : slot.id, selected == i))
      selected = i;
    ImGui::PopID();
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::TextWrapped("Each mod's hotkey opens its page. Esc closes this menu.");
  ImGui::EndChild();
}

void drawPageBody(Overlay& o, int selected, float overlayScale) {
  ImGui::BeginChild("mod_page", ImVec2(0, 0), false);
  if (selected >= 0) {
    const PageSlot& slot = o.slots[selected];
    ImGui::TextUnformatted(slot.name[0] != '\0' ? slot.name : slot.id);
    if (slot.version[0] != '\0') {
      ImGui::SameLine();
      ImGui::TextDisabled("v%s", slot.version);
    }
    ImGui::Separator();
    if (slot.kind.load() == PageKind::V1) {
      ImGui::TextWrapped("This mod is running, but it is an older build without a page in this menu: its options "
                         "open in its own window (its hotkey, or the button below).");
      if (ImGui::Button("Open its own window"))
        o.slots[selected].windowOpen.store(true);
    } else {
      const float scale = slot.scale / overlayScale;
      ImGui::BeginChild(ImGui::GetID(slot.id), ImVec2(0, 0), false);
      ImGuiWindow* pageWindow = ImGui::GetCurrentWindow();
      ImGui::SetWindowFontScale(scale);
      callDrawPage(slot, o, scale);
      endWhatThePageLeftOpen(pageWindow);
      ImGui::EndChild();
    }
  }
  ImGui::EndChild();
}

} // namespace

void drawUniversalMenu(Overlay& o, float overlayScale) {
  int selected = choosePage(o);
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowSize(ImVec2(std::min(io.FontGlobalScale * 1240.0f, 0.94f * io.DisplaySize.x),
                                  std::min(io.FontGlobalScale * 740.0f, 0.88f * io.DisplaySize.y)),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  bool open = true;
  if (ImGui::Begin("KORVEX MODS  -  EARTH DEFENSE FORCE: WORLD BROTHERS  -  Pellidor###KorvexModsMenu", &open,
                   ImGuiWindowFlags_NoCollapse)) {
    drawPageList(o, selected);
    ImGui::SameLine();
    drawPageBody(o, selected, overlayScale);
  }
  ImGui::End();
  o.menuSelection = selected;
  o.currentPage.store(selected >= 0 && inMenu(o.slots[selected]) ? selected : -1);
  if (!open)
    o.menuVisible.store(false);
}

} // namespace rubble::overlay
