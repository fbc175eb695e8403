#pragma once
// One widget per setting, as the mod page shows a section of the settings table.

namespace rubble::ui {

// Draws the widget of every setting whose section is `section`, in table order, each with its
// tooltip; a change goes straight into the settings record. Inside a Dear ImGui frame, on the
// thread that draws the page's host.
void drawSectionSettings(const char* section);

// The format of a float setting's slider: three decimals for a range of at most 1, two up to 10,
// one above.
const char* sliderFormat(float minValue, float maxValue);

} // namespace rubble::ui
