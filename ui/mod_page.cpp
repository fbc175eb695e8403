/*
 * Draws the mod's page with Dear ImGui: a header checkbox, then a tab bar with Overview, one tab
 * per settings section from a fixed table, Status and About. Tabs showing live data refill one
 * shared StatusSnapshot before drawing, which relies on callers holding the drawing lock. Overlay
 * facts come through an atomically published table of function pointers, any of which may be
 * missing, so each query falls back to an "off" answer. displayNamesOf turns the comma-separated
 * page ids the overlay reports into display names for the Status tab.
 */
#include "ui/mod_page.h"

#include "core/mod_status.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "ui/setting_widgets.h"
#include "ui/status_snapshot.h"

#include <imgui.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace rubble::ui {

namespace {

// Shown in the title line of the Status and About tabs.
constexpr const char* kVersion = "1.0.5";
const ImVec4 kGreen{0.45f, 0.95f, 0.45f, 1.0f};
const ImVec4 kAmber{1.0f, 0.8f, 0.35f, 1.0f};
const ImVec4 kRed{1.0f, 0.45f, 0.4f, 1.0f};

// Counts page draws for modPageDrawCount; relaxed order is enough for a tally.
std::atomic<std::uint64_t> g_draws{0};
// Null until setOverlayQueries runs. Each query loads it once, so one call sees one table.
std::atomic<const OverlayQueries*> g_queries{nullptr};

// The page's one snapshot, reused so a warm page does not allocate. Every host draws the page under
// the drawing lock, so one is enough.
StatusSnapshot& scratch() {
  static StatusSnapshot snapshot;
  return snapshot;
}

// `section` names the settings section passed to drawSectionSettings and also serves as the child
// window id. `label` is the tab caption, so the HUD section shows as "HUD + Online".
struct SectionTab {
  const char* section;
  const char* label;
  const char* explanation; // null: none
};
constexpr SectionTab kSectionTabs[] = {
    {"Buildings", "Buildings",
     "Mission defence-target buildings always keep every game value. Hover a setting for what it does and the game "
     "value it starts from."},
    {"Blast", "Blast",
     "Blast spread reacts to the damage a chunk took from any hit - yours, your brothers', the enemies' - so big "
     "weapons and big monsters punch real holes. Chunks the mod breaks never spread further (no runaway chain)."},
    {"Structure", "Structure",
     "Each building gets a support graph of its chunks: chunks standing on chunks that stand on the ground hold; "
     "overhangs and hanging parts hold for 'Overhang span' connections, or as far as the building was built that way. "
     "Chunks that lose support break off bottom-up."},
    {"Debris", "Debris",
     "The collapse debris settings change the game's own DestructionCommonParam table while the mod is on and put it "
     "back when it is off."},
    {"Effects", "Effects", nullptr},
    {"Props", "Props", "Destructible props: cars, buses, trees, street lamps, signs, fences, containers and the like."},
    {"Chain", "Chain", "A chain reaction only starts from buildings inside the active radius (Performance tab)."},
    {"Performance", "Performance",
     "Everything the mod does runs inside this budget on the game thread; what does not fit waits for the next "
     "frame, nearest to the camera first."},
    {"HUD", "HUD + Online", nullptr},
};

struct DisplayName {
  const char* id;
  const char* name;
};
// Lookup table for displayNamesOf; an id not listed here is shown as written.
constexpr DisplayName kDisplayNames[] = {
    {"ai", "Korvex AI"},           {"hit", "Korvex Hit Detection"}, {"world", "Korvex World Optimization"},
    {"voxel", "Korvex Zevid Izizivaroro"}, {"beautify", "Korvex Beautify"}, {"input", "Korvex Input"},
    {"subs", "Korvex Subtitles"},
};

// Any missing link, either no table or no function, reads as not presenting.
bool overlayPresenting() {
  const OverlayQueries* q = g_queries.load();
  return q != nullptr && q->isPresenting != nullptr && q->isPresenting();
}

const char* overlayStatus() {
  const OverlayQueries* q = g_queries.load();
  // A null text from the overlay also shows as "off".
  const char* text = q != nullptr && q->statusText != nullptr ? q->statusText() : nullptr;
  return text != nullptr ? text : "off";
}

int otherMenus(char* buffer, int capacity) {
  const OverlayQueries* q = g_queries.load();
  // Cleared first so the buffer reads as an empty list when there is nothing to ask.
  buffer[0] = '\0';
  return q != nullptr && q->listOtherMenus != nullptr ? q->listOtherMenus(buffer, capacity) : 0;
}

// The hotkey's name, or "VK 0x41" for a code without one.
struct KeyText {
  char text[24];
};
// A code with a name copies it through "%.*s", because the string_view need not be terminated.
// Otherwise only the low byte is printed, so a code of 0x141 without a name shows as "VK 0x41".
KeyText menuHotkeyText() {
  const int code = settings().integer(SettingId::MenuHotkey);
  KeyText k{};
  if (const std::optional<std::string_view> name = keyName(code))
    std::snprintf(k.text, sizeof k.text, "%.*s", static_cast<int>(name->size()), name->data());
  else
    std::snprintf(k.text, sizeof k.text, "VK 0x%02X", code & 0xFF);
  return k;
}

void drawModeLine(const StatusSnapshot& snap) {
  ImGui::PushStyleColor(ImGuiCol_Text, snap.offline ? kGreen : kAmber);
  ImGui::TextWrapped("%s", snap.modeText.c_str());
  ImGui::PopStyleColor();
}

void drawDisabledWrapped(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void drawStatistics(const DestructionStats& s) {
  using ull = unsigned long long;
  ImGui::Text("Chunks broken  -  by shots %llu   |   blast spread %llu   |   structural failure %llu   |   chain "
              "reactions %llu",
              static_cast<ull>(s.brokenByShots), static_cast<ull>(s.brokenByBlast),
              static_cast<ull>(s.brokenByStructure), static_cast<ull>(s.brokenByChain));
  ImGui::Text("Collapses %d (by the mod's rules %d, chain reactions %d)   |   damaged buildings %d", s.collapses,
              s.collapsesByRules, s.collapsesByChain, s.damagedBuildings);
  ImGui::Text("Physics chunks %d alive / %llu made   |   bursts %llu   |   skipped by the budget %llu",
              s.physicsChunksAlive, static_cast<ull>(s.physicsChunksMade), static_cast<ull>(s.bursts),
              static_cast<ull>(s.skippedByBudget));
  ImGui::Text("Watching %d buildings (%d near), %d chunks, %d props   |   queued actions %d", s.watchedBuildings,
              s.nearBuildings, s.chunksWatched, s.propsTuned, s.queuedActions);
  ImGui::Text("Mod work %.2f ms (average %.2f) of %.2f ms budget   |   frame %.1f ms   |   budget x%.1f", s.workMs,
              s.workMsAverage, s.budgetMs, s.frameMs, s.budgetFactor);
}

void drawFileButtons() {
  // Save and reload report their result as a notice; the reset below posts none.
  if (ImGui::Button("Save settings now"))
    postNotice(saveSettings() ? "Settings saved" : "Could not write the settings file");
  ImGui::SameLine();
  if (ImGui::Button("Reload settings from file"))
    postNotice(reloadSettings() ? "Settings reloaded from the INI" : "Could not read the settings file");
  ImGui::SameLine();
  if (ImGui::Button("Reset all settings to defaults")) {
    settings().resetAll();
    // The revision is bumped after each settings change on this page, as in drawHeader.
    settings().bumpRevision();
  }
}

void drawOverviewTab() {
  StatusSnapshot& snap = scratch();
  // Refilled every frame the tab is open, so the figures below stay current.
  takeStatusSnapshot(snap);
  ImGui::TextWrapped("%s", snap.statusLine.c_str());
  drawModeLine(snap);
  ImGui::Spacing();
  drawSectionSettings("General");
  ImGui::Separator();
  drawStatistics(snap.stats);
  ImGui::Separator();
  drawFileButtons();
}

void drawSectionTab(const SectionTab& tab) {
  // The section name is the child's id, and a zero size fills the rest of the tab. EndChild runs
  // whatever BeginChild returned, as Dear ImGui requires.
  ImGui::BeginChild(tab.section, ImVec2(0, 0), false);
  if (tab.explanation != nullptr)
    drawDisabledWrapped(tab.explanation);
  // Only the Debris tab shows the debris text, above its settings. Only the HUD tab shows the mode
  // line, below them.
  if (std::strcmp(tab.section, "Debris") == 0) {
    StatusSnapshot& snap = scratch();
    // Reusing the page's scratch snapshot works because Dear ImGui runs only the selected tab's
    // body, so one tab per frame refills it.
    takeStatusSnapshot(snap);
    drawDisabledWrapped(snap.debrisText.c_str());
  }
  ImGui::Spacing();
  drawSectionSettings(tab.section);
  if (std::strcmp(tab.section, "HUD") == 0) {
    StatusSnapshot& snap = scratch();
    takeStatusSnapshot(snap);
    ImGui::Spacing();
    ImGui::Separator();
    drawModeLine(snap);
  }
  ImGui::EndChild();
}

void drawTitleLine() { ImGui::Text("Korvex EDF World Brothers Zevid Izizivaroro  v%s", kVersion); }

void drawCodeChecks(const StatusSnapshot& snap) {
  ImGui::TextUnformatted("Game code checked byte for byte against the analysed game build:");
  if (snap.codeGroups.empty()) {
    ImGui::TextDisabled("  (not checked yet - the game is still starting)");
    return;
  }
  for (const CodeGroupEntry& entry : snap.codeGroups) {
    // Two spaces followed by SameLine(0, 0) indent the OK/OFF mark with no gap, ahead of the
    // six-space indent of the failure text.
    ImGui::TextUnformatted("  ");
    ImGui::SameLine(0, 0);
    ImGui::TextColored(entry.verified ? kGreen : kRed, "%s", entry.verified ? "OK " : "OFF");
    ImGui::SameLine();
    ImGui::TextUnformatted(entry.title.c_str());
    // A group's status text is shown only when it failed the check.
    if (!entry.verified) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TextWrapped("      %s", entry.status.c_str());
      ImGui::PopStyleColor();
    }
  }
}

void drawMenuLines(bool inHostTab) {
  // In the universal menu the menu is always active. In the loader's tab it counts only while the
  // overlay is presenting.
  const bool menuActive = !inHostTab || overlayPresenting();
  ImGui::TextWrapped("Menu: %s", menuActive ? overlayStatus() : "not active - you are using the UE4SS tab");
  // 161 bytes, passed whole as the capacity to listOtherMenus.
  char ids[161];
  otherMenus(ids, sizeof ids);
  char names[512];
  // The line appears only when at least one name was written.
  if (displayNamesOf(ids, names, sizeof names) > 0)
    ImGui::TextWrapped("Other Korvex mods in the universal menu: %s (each one's hotkey opens its page)", names);
  ImGui::Text("Menu hotkey: %s (Overview tab)   |   Esc closes the menu", menuHotkeyText().text);
}

void drawStatusTab(bool inHostTab) {
  StatusSnapshot& snap = scratch();
  takeStatusSnapshot(snap);
  drawTitleLine();
  ImGui::Text("Engine hooks: %s   |   verified game functions/offsets: %d   |   unavailable: %d",
              snap.engineReady ? "ready" : "not ready", snap.verified, snap.unavailable);
  ImGui::Separator();
  drawCodeChecks(snap);
  drawDisabledWrapped(snap.debrisText.c_str());
  ImGui::Separator();
  drawMenuLines(inHostTab);
  ImGui::TextWrapped("Settings file: %s", snap.settingsPath.c_str());
}

void drawAboutTab() {
  drawTitleLine();
  ImGui::TextUnformatted("");
  ImGui::TextWrapped("An enhanced voxel destruction for EARTH DEFENSE FORCE: WORLD BROTHERS, made as a native UE4SS "
                     "v3.0.1 mod (a library loaded into the game) rather than a script mod.");
  ImGui::Separator();
  ImGui::TextUnformatted("What voxel destruction engines offer, and where it is in this mod:");
  ImGui::BulletText("per-voxel health with sphere / box damage and falloff -> blast spread across a building's chunks");
  ImGui::BulletText("budgeted work queue ordered by distance to the camera -> the per-frame work budget and "
                    "nearest-first actions");
  ImGui::BulletText("streaming / freeze radius -> the active radius (far buildings are watched less often)");
  ImGui::BulletText("voxel debris output with palette colours -> physics chunks with the chunk's own mesh and coloured "
                    "bursts");
  ImGui::BulletText("performance statistics -> the live statistics in the Overview tab and the stats HUD");
  ImGui::Separator();
  ImGui::TextWrapped("Built with UE4SS v3.0.1, Dear ImGui v1.89 and MinHook. The game's own systems do the "
                     "destruction: chunks break through the building's DamagePart, whole buildings come down through "
                     "its DestroyAllWithEffect, and collapse debris comes from the game's DestructionCommonParam "
                     "table. It works next to its sibling mods, which share the universal menu with the hotkeys F3 "
                     "world optimization, F4 Beautify, F5 AI, F6 voxel destruction, F7 hit detection, F8 input, F9 "
                     "subtitles.");
}

void drawHeader(bool inHostTab) {
  // The checkbox edits a local copy. Only a click writes 1 or 0 back and bumps the revision.
  bool enabled = settings().on(SettingId::Enabled);
  if (ImGui::Checkbox("Voxel destruction overhaul enabled", &enabled)) {
    settings().set(SettingId::Enabled, enabled ? 1.0f : 0.0f);
    settings().bumpRevision();
  }
  ImGui::SameLine();
  const KeyText key = menuHotkeyText();
  // The hint differs by host. In the loader's tab it names the hotkey that opens the menu page; in
  // the menu it names the keys that close it.
  if (inHostTab)
    ImGui::TextDisabled("(with DirectX 11, %s opens this page of the universal Korvex menu in the game)", key.text);
  else
    ImGui::TextDisabled("(%s or Esc closes the menu)", key.text);
}

} // namespace

// Stored atomically so any thread may publish it while the page reads it.
void setOverlayQueries(const OverlayQueries* queries) { g_queries.store(queries); }

int displayNamesOf(std::string_view ids, char* out, std::size_t capacity) {
  // With no buffer or no room, nothing is written and zero names are reported.
  if (out == nullptr || capacity == 0)
    return 0;
  out[0] = '\0';
  std::size_t used = 0;
  int count = 0;
  while (!ids.empty()) {
    const std::size_t comma = ids.find(',');
    std::string_view raw = ids.substr(0, comma);
    ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    char id[64];
    std::size_t n = 0;
    // Spaces are dropped anywhere in an id, not just trimmed, and ids past 63 characters are cut,
    // so " wor ld" reads as "world".
    for (char c : raw)
      if (c != ' ' && n + 1 < sizeof id)
        id[n++] = c;
    id[n] = '\0';
    // Empty ids, as in "ai,,hit" or a lone space, are skipped without adding a separator.
    if (n == 0)
      continue;
    const char* name = id;
    for (const DisplayName& d : kDisplayNames)
      if (std::strcmp(d.id, id) == 0)
        name = d.name;
    // Every name after the first gets ", " before it, so "ai, world" becomes "Korvex AI, Korvex
    // World Optimization".
    const int wrote = std::snprintf(out + used, capacity - used, "%s%s", count > 0 ? ", " : "", name);
    // With capacity 10, "ai,world" first writes "Korvex AI" (9 bytes, used 9). The next name needs
    // more than the 1 byte left, so the call returns 1 and out stays "Korvex AI".
    if (wrote < 0 || static_cast<std::size_t>(wrote) >= capacity - used)
      return count; // cut at the end of the buffer: snprintf kept it terminated
    used += static_cast<std::size_t>(wrote);
    ++count;
  }
  return count;
}

void drawModPage(bool inHostTab) {
  // Counted before anything else, so a frame whose tab bar fails still counts.
  g_draws.fetch_add(1, std::memory_order_relaxed);
  drawHeader(inHostTab);
  // When BeginTabBar fails, EndTabBar must not be called, hence the early return.
  if (!ImGui::BeginTabBar("tabs", ImGuiTabBarFlags_FittingPolicyScroll))
    return;
  // Each tab body runs only while that tab is selected, and EndTabItem is called only then.
  if (ImGui::BeginTabItem("Overview")) {
    drawOverviewTab();
    ImGui::EndTabItem();
  }
  for (const SectionTab& tab : kSectionTabs) {
    if (ImGui::BeginTabItem(tab.label)) {
      drawSectionTab(tab);
      ImGui::EndTabItem();
    }
  }
  if (ImGui::BeginTabItem("Status")) {
    drawStatusTab(inHostTab);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("About")) {
    drawAboutTab();
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

std::uint64_t modPageDrawCount() { return g_draws.load(std::memory_order_relaxed); }

} // namespace rubble::ui
