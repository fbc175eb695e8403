#pragma once
// Reading a Dear ImGui page as a player reads it: the text a frame drew (through Dear ImGui's own
// logging of rendered text) and choosing a tab of the page's tab bar. Work on the current context.

#include <string>

namespace rubble::test {

// Starts collecting the text drawn from here on in this frame.
void beginTextCapture();
// The text drawn since beginTextCapture (one line per row of widgets), and stops collecting. What
// follows a tooltip or an open combo list is not collected (their window ends the collecting).
std::string endTextCapture();

// Makes the tab labelled `label` of any tab bar of the current context the one shown from the next
// frame on. False when no bar has such a tab yet (it appears after the bar was drawn once).
bool selectTab(const char* label);

} // namespace rubble::test
