/*
 * Turns finished runs into a text table, a JSON report and an SVG plot, writes one picture per
 * frame and side-by-side composites of two picture folders, checks that output paths can be
 * written before a run, reads the mod's session line into counts and times, and shows progress on
 * stderr. In the table, the report and the plot, the first run is the reference: its counter
 * names, frame count, budget and buildings set the rows, the scale and the slots, and it is drawn
 * in blue. printTable sets the shared column width, and every row it prints then reads it.
 */
#include "tools/korvex-sim/lab/outputs.h"

#include "sim/graphics/image.h"
#include "sim/graphics/scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace korvex_sim::lab {

namespace {

namespace fs = std::filesystem;

// Prints with a fixed number of decimals, so fixed(1.23456, 3) gives "1.235"; NaN and infinities
// print as 0 so the JSON stays numeric.
std::string fixed(double x, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(x) ? x : 0.0);
  return text;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Drops leading spaces only; an empty or all-space text gives an empty string.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// "  by the mod" under "chunks broken" is "chunks broken by the mod" where a name must stand alone.
std::vector<std::pair<std::string, std::uint64_t>> fullNames(const std::vector<Counter>& counters) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  std::string parent;
  for (const auto& [name, value] : counters) {
    // A name that starts with two spaces is a child of the last name without them.
    if (name.rfind("  ", 0) == 0) {
      out.emplace_back(parent + " " + trimmed(name), value);
    } else {
      parent = name;
      out.emplace_back(name, value);
    }
  }
  return out;
}

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};

// Takes the values by copy, so sorting leaves the caller's vector in frame order; no values gives
// all zeros.
Spread spreadOf(std::vector<float> values) {
  Spread s;
  if (values.empty())
    return s;
  std::sort(values.begin(), values.end());
  // Nearest rank, rounded: with 101 values p99 reads index 0.99*100+0.5 = 99, with 3 values p50
  // reads index 1; min keeps the index inside the vector.
  auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * (values.size() - 1) + 0.5))]; };
  s.p50 = at(0.5);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

double sum(const std::vector<float>& values) {
  double total = 0;
  for (float v : values)
    total += v;
  return total;
}

// The lab's share on top of the frames it ran: the stepping loop's wall time that no frame spent.
double labOverheadPercent(const RunResult& r) {
  // Example: mod work summing to 2000 ms and game work to 8000 ms make 10 s of frames, so 0.5 lab
  // seconds give 5%; no frame time gives 0 instead of a division by zero.
  const double frameSeconds = (sum(r.modWorkMs) + sum(r.gameWorkMs)) / 1000.0;
  return frameSeconds > 0 ? 100.0 * r.labSeconds / frameSeconds : 0.0;
}

std::string spreadJson(const Spread& s) {
  return "{\"p50\": " + fixed(s.p50, 4) + ", \"p99\": " + fixed(s.p99, 4) + ", \"max\": " + fixed(s.max, 4) + "}";
}

// Columns as wide as their run's label, 16 at least.
int g_columnWidth = 16;

// The name is padded to 44 characters and each cell right-aligned to g_columnWidth; a longer name
// is not cut and pushes its cells right.
void row(std::FILE* out, const std::string& name, const std::vector<std::string>& cells) {
  std::fprintf(out, "  %-44s", name.c_str());
  for (const std::string& c : cells)
    std::fprintf(out, " %*s", g_columnWidth, c.c_str());
  std::fprintf(out, "\n");
}

} // namespace

void readModSession(std::string_view line, std::vector<Counter>& counts,
                    std::vector<std::pair<std::string, double>>& times) {
  std::string outer;
  int depth = 0;
  std::string segment;
  auto take = [&] {
    std::istringstream words(segment);
    std::vector<std::string> w;
    for (std::string word; words >> word;)
      w.push_back(word);
    segment.clear();
    if (w.empty())
      return;
    // "ms" counts as a unit only after at least one other word, so a lone "ms" is read as the
    // number.
    const bool ms = w.size() >= 2 && w.back() == "ms";
    if (ms)
      w.pop_back();
    char* end = nullptr;
    const double value = std::strtod(w.back().c_str(), &end);
    // A piece whose last word is not wholly a number is dropped without a trace.
    if (end == w.back().c_str() || *end != '\0')
      return;
    w.pop_back();
    std::string label;
    for (const std::string& word : w)
      label += (label.empty() ? "" : " ") + word;
    // Inside parentheses the label hangs under the last top-level label; a top-level label becomes
    // that new outer label.
    if (depth > 0) {
      label = outer + (label.empty() ? "" : ": " + label);
    } else if (ms && label.find(' ') == std::string::npos && !times.empty()) {
      // "budget used p50 0.12 ms / p99 0.80 ms": the second figure is the budget's too.
      const std::string& previous = times.back().first;
      label = previous.substr(0, previous.rfind(' ') + 1) + label;
    } else if (!label.empty()) {
      outer = label;
    }
    if (ms)
      times.emplace_back(label, value);
    else
      counts.emplace_back(label, static_cast<std::uint64_t>(value));
  };
  for (char c : line) {
    if (c == ',' || c == '(' || c == ')' || c == '/') {
      take();
      // Depth changes only after the piece before '(' is taken, so that piece is read at the outer
      // level and becomes the outer label.
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else {
      segment += c;
    }
  }
  take();
}

// Counter rows go by position in the first run's list, not by name; a run with fewer counters
// shows "-" in the rows it lacks.
void printTable(std::FILE* out, const std::vector<const RunResult*>& runs) {
  if (runs.empty())
    return;
  const RunResult& first = *runs[0];
  std::fprintf(out, "korvex-sim: scenario %s, seed %llu: %llu frames, %.1f s of game time\n", first.scenario.c_str(),
               static_cast<unsigned long long>(first.seed), static_cast<unsigned long long>(first.frames),
               first.gameSeconds);
  std::vector<std::string> labels;
  // Reset on each call, so wide labels from an earlier table do not widen this one.
  g_columnWidth = 16;
  for (const RunResult* r : runs) {
    labels.push_back(r->label);
    g_columnWidth = std::max(g_columnWidth, static_cast<int>(r->label.size()));
  }
  row(out, "", labels);
  for (std::size_t i = 0; i < first.counters.size(); ++i) {
    std::vector<std::string> cells;
    for (const RunResult* r : runs)
      cells.push_back(i < r->counters.size() ? std::to_string(r->counters[i].second) : "-");
    row(out, first.counters[i].first, cells);
  }
  // The mod's own names are joined across runs in the order they are first seen; a run without a
  // name shows "-" there.
  std::vector<std::string> own;
  for (const RunResult* r : runs)
    for (const auto& [name, value] : r->modCounts)
      if (std::find(own.begin(), own.end(), name) == own.end())
        own.push_back(name);
  if (!own.empty())
    std::fprintf(out, "  the mod's own account:\n");
  for (const std::string& name : own) {
    std::vector<std::string> cells;
    for (const RunResult* r : runs) {
      auto it = std::find_if(r->modCounts.begin(), r->modCounts.end(), [&](const Counter& c) { return c.first == name; });
      cells.push_back(it == r->modCounts.end() ? "-" : std::to_string(it->second));
    }
    row(out, "  " + name, cells);
  }
  std::vector<std::string> work, budget, wall;
  for (const RunResult* r : runs) {
    const Spread s = spreadOf(r->modWorkMs);
    // Printed as, for example, "0.120/0.800/3.4"; runs without mods show "-".
    work.push_back(r->mods ? fixed(s.p50, 3) + "/" + fixed(s.p99, 3) + "/" + fixed(s.max, 1) : "-");
    budget.push_back(r->mods ? fixed(r->budgetMs, 2) : "-");
    wall.push_back(fixed(r->wallSeconds, 1) + " s");
  }
  row(out, "mod's work per frame ms p50/p99/max", work);
  row(out, "  budget ms", budget);
  row(out, "wall time of the run", wall);
}

// Needs at least one run, since it reads front(). Counters, buildings and collapse markers go
// under each run, and the timing spreads go apart under "times".
std::string reportJson(const std::vector<const RunResult*>& runs) {
  std::ostringstream j;
  const RunResult& first = *runs.front();
  j << "{\n  \"report\": \"korvex-sim destruction lab\",\n  \"version\": 1,\n  \"scenario\": " << quoted(first.scenario)
    << ",\n  \"seed\": " << first.seed << ",\n  \"frames\": " << first.frames
    << ",\n  \"game seconds\": " << fixed(first.gameSeconds, 3) << ",\n  \"runs\": [";
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const RunResult& r = *runs[n];
    j << (n ? "," : "") << "\n    {\n      \"label\": " << quoted(r.label) << ",\n      \"mods\": " << (r.mods ? "true" : "false")
      << ",\n      \"settings\": {";
    for (std::size_t i = 0; i < r.settings.size(); ++i)
      j << (i ? ", " : "") << quoted(r.settings[i].first) << ": " << quoted(r.settings[i].second);
    j << "},\n      \"counters\": {";
    // An indented child name would stand alone as a key, so it gets its parent's name in front.
    const auto counters = fullNames(r.counters);
    for (std::size_t i = 0; i < counters.size(); ++i)
      j << (i ? "," : "") << "\n        " << quoted(counters[i].first) << ": " << counters[i].second;
    j << "\n      },\n      \"mod's own counts\": {";
    for (std::size_t i = 0; i < r.modCounts.size(); ++i)
      j << (i ? ", " : "") << quoted(r.modCounts[i].first) << ": " << r.modCounts[i].second;
    j << "},\n      \"buildings\": [";
    for (std::size_t i = 0; i < r.buildings.size(); ++i) {
      const BuildingOutcome& b = r.buildings[i];
      j << (i ? "," : "") << "\n        {\"name\": " << quoted(b.name) << ", \"chunks\": " << b.chunks
        << ", \"lost at the end\": " << b.lostAtEnd << ", \"broken by\": {";
      for (int c = 0; c < kCauses; ++c)
        j << (c ? ", " : "") << quoted(causeName(static_cast<Cause>(c))) << ": " << b.broken[c];
      j << "}, \"collapses\": {";
      for (int c = 0; c < kCollapseKinds; ++c)
        j << (c ? ", " : "") << quoted(collapseName(static_cast<Collapse>(c))) << ": " << b.collapses[c];
      j << "}}";
    }
    j << "\n      ],\n      \"collapses\": [";
    for (std::size_t i = 0; i < r.collapses.size(); ++i) {
      const Marker& m = r.collapses[i];
      // A marker's building is an index into the same run's buildings; one out of range is written
      // as "?".
      j << (i ? "," : "") << "\n        {\"frame\": " << m.frame << ", \"building\": "
        << quoted(m.building < r.buildings.size() ? r.buildings[m.building].name : "?") << ", \"by\": "
        << quoted(collapseName(m.kind)) << ", \"in the turn of\": " << quoted(causeName(m.by)) << "}";
    }
    j << "\n      ]\n    }";
  }
  j << "\n  ],\n  \"times\": {\n    \"runs\": [";
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const RunResult& r = *runs[n];
    j << (n ? "," : "") << "\n      {\"label\": " << quoted(r.label) << ", \"budget ms\": " << fixed(r.budgetMs, 3)
      << ", \"mod work ms\": " << spreadJson(spreadOf(r.modWorkMs))
      << ", \"game work ms\": " << spreadJson(spreadOf(r.gameWorkMs)) << ", \"wall seconds\": " << fixed(r.wallSeconds, 3)
      << ", \"lab seconds\": " << fixed(r.labSeconds, 3) << ", \"picture seconds\": " << fixed(r.pictureSeconds, 3)
      << ", \"lab overhead percent\": " << fixed(labOverheadPercent(r), 2)
      << ", \"mod's own ms\": {";
    for (std::size_t i = 0; i < r.modTimes.size(); ++i)
      j << (i ? ", " : "") << quoted(r.modTimes[i].first) << ": " << fixed(r.modTimes[i].second, 3);
    j << "}}";
  }
  j << "\n    ]\n  }\n}\n";
  return j.str();
}

// Needs at least one run. The upper plot is the mod's work per frame, the lower one the chunks
// each building lost.
std::string plotSvg(const std::vector<const RunResult*>& runs) {
  constexpr int kWidth = 1000, kPlotHeight = 300, kLeft = 60, kTop = 30, kBarsTop = 400, kBarsHeight = 200;
  const RunResult& first = *runs.front();
  // At least 1, so x() never divides by zero when the first run has no frames.
  const std::size_t frames = std::max<std::size_t>(first.modWorkMs.size(), 1);
  // Scaled to the budget and the common frames; the rare spike (the first frame's discovery) is cut
  // off at the top and counted.
  double top = std::max(0.5, static_cast<double>(first.budgetMs) * 2);
  // Example: a budget of 0.4 ms gives a top of 0.8, then a run with p99 0.8 ms raises it to 1.2.
  for (const RunResult* r : runs)
    top = std::max(top, static_cast<double>(spreadOf(r->modWorkMs).p99) * 1.5);
  // Counts the first run's raw frames over the top, not the plotted column peaks.
  const auto above = std::count_if(first.modWorkMs.begin(), first.modWorkMs.end(), [&](float v) { return v > top; });
  const int plotWidth = kWidth - kLeft - 20;
  auto x = [&](double frame) { return kLeft + frame * plotWidth / static_cast<double>(frames); };
  // Inverted for SVG: 0 ms sits at y 330 and the top of the scale at y 30; larger values are
  // clamped to the top.
  auto y = [&](double ms) { return kTop + kPlotHeight - std::min(ms, top) * kPlotHeight / top; };
  std::ostringstream s;
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kBarsTop + kBarsHeight + 60
    << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s << "<text x=\"" << kLeft << "\" y=\"18\">the mod's work per frame (ms), " << first.scenario << ", seed " << first.seed
    << ", " << fixed(first.gameSeconds, 0) << " s: " << first.label << "</text>\n";
  s << "<line x1=\"" << kLeft << "\" y1=\"" << kTop + kPlotHeight << "\" x2=\"" << kLeft + plotWidth << "\" y2=\""
    << kTop + kPlotHeight << "\" stroke=\"black\"/>\n";
  for (int tick = 0; tick <= 4; ++tick) {
    const double ms = top * tick / 4;
    s << "<text x=\"" << kLeft - 6 << "\" y=\"" << fixed(y(ms) + 4, 1) << "\" text-anchor=\"end\">" << fixed(ms, 2) << "</text>\n";
  }
  // One point per column at most: the most expensive frame in it, so no spike is smoothed away.
  const std::size_t step = std::max<std::size_t>(1, frames / static_cast<std::size_t>(plotWidth));
  // Drawn from the last run to the first, so the first run's blue line lies over the grey ones.
  for (std::size_t n = runs.size(); n-- > 0;) {
    const RunResult& r = *runs[n];
    s << "<polyline fill=\"none\" stroke=\"" << (n == 0 ? "#1f5fbf" : "#999999") << "\" stroke-width=\"1\" points=\"";
    // With 9200 frames over 920 pixels, step is 10 and each point is the largest of its 10 frames;
    // the point sits at the column's first frame.
    for (std::size_t i = 0; i < r.modWorkMs.size(); i += step) {
      float peak = 0;
      for (std::size_t k = i; k < std::min(i + step, r.modWorkMs.size()); ++k)
        peak = std::max(peak, r.modWorkMs[k]);
      s << fixed(x(static_cast<double>(i)), 1) << "," << fixed(y(peak), 1) << " ";
    }
    s << "\"/>\n";
  }
  // The dashed budget line and its label appear only for a positive budget.
  if (first.budgetMs > 0)
    s << "<line x1=\"" << kLeft << "\" y1=\"" << fixed(y(first.budgetMs), 1) << "\" x2=\"" << kLeft + plotWidth << "\" y2=\""
      << fixed(y(first.budgetMs), 1) << "\" stroke=\"#d03030\" stroke-dasharray=\"6,4\"/>\n<text x=\"" << kLeft + plotWidth
      << "\" y=\"" << fixed(y(first.budgetMs) - 4, 1) << "\" text-anchor=\"end\" fill=\"#d03030\">budget "
      << fixed(first.budgetMs, 2) << " ms</text>\n";
  // Only the first run's collapses are marked.
  for (const Marker& m : first.collapses) {
    const char* colour = m.kind == Collapse::ModRule ? "#e07000" : "#7030a0";
    s << "<line x1=\"" << fixed(x(static_cast<double>(m.frame)), 1) << "\" y1=\"" << kTop << "\" x2=\""
      << fixed(x(static_cast<double>(m.frame)), 1) << "\" y2=\"" << kTop + kPlotHeight << "\" stroke=\"" << colour
      << "\" stroke-opacity=\"0.6\"><title>" << collapseName(m.kind) << " collapse, frame " << m.frame << "</title></line>\n";
  }
  s << "<text x=\"" << kLeft << "\" y=\"" << kTop + kPlotHeight + 18
    << "\">frames; lines: collapses (orange: brought down by the mod, purple: at their threshold after a break); "
    << above << " frames above the scale, the longest " << fixed(spreadOf(first.modWorkMs).max, 1) << " ms</text>\n";
  // Chunks each building lost, one bar per run.
  s << "<text x=\"" << kLeft << "\" y=\"" << kBarsTop - 10 << "\">chunks broken per building (";
  for (std::size_t n = 0; n < runs.size(); ++n)
    s << (n ? ", " : "") << (n == 0 ? "blue: " : "grey: ") << runs[n]->label;
  s << ")</text>\n";
  // Starts at 1 so bar heights never divide by zero; each bar is the sum of the first three cause
  // counts of that building.
  std::uint64_t most = 1;
  for (const RunResult* r : runs)
    for (const BuildingOutcome& b : r->buildings)
      most = std::max<std::uint64_t>(most, b.broken[0] + b.broken[1] + b.broken[2]);
  const std::size_t count = std::max<std::size_t>(first.buildings.size(), 1);
  const double slot = plotWidth / static_cast<double>(count);
  for (std::size_t i = 0; i < first.buildings.size(); ++i) {
    // At most the first two runs get bars, each half the slot less 8 pixels; with 10 buildings a
    // slot is 92 px and a bar 42 px wide.
    for (std::size_t n = 0; n < runs.size() && n < 2; ++n) {
      if (i >= runs[n]->buildings.size())
        continue;
      const BuildingOutcome& b = runs[n]->buildings[i];
      const double h = static_cast<double>(b.broken[0] + b.broken[1] + b.broken[2]) * kBarsHeight / static_cast<double>(most);
      s << "<rect x=\"" << fixed(kLeft + i * slot + 4 + n * (slot - 8) / 2, 1) << "\" y=\""
        << fixed(kBarsTop + kBarsHeight - h, 1) << "\" width=\"" << fixed((slot - 8) / 2, 1) << "\" height=\"" << fixed(h, 1)
        << "\" fill=\"" << (n == 0 ? "#1f5fbf" : "#999999") << "\"/>\n";
    }
    s << "<text x=\"" << fixed(kLeft + i * slot + slot / 2, 1) << "\" y=\"" << kBarsTop + kBarsHeight + 14
      << "\" text-anchor=\"middle\" font-size=\"9\">" << i << "</text>\n";
  }
  s << "</svg>\n";
  return s.str();
}

// Checked after close, so a failed final flush also reports an error.
bool writeText(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Opens in append mode, so an existing file keeps its content; a file made only by the probe is
// removed again. The error_code overloads keep filesystem errors from throwing.
bool checkWritable(const fs::path& path, const char* option, std::string& error) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  if (existed && fs::is_directory(path, ec)) {
    error = std::string(option) + " " + path.string() + ": a folder, not a file";
    return false;
  }
  {
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) {
      error = std::string(option) + " " + path.string() + ": cannot be written";
      return false;
    }
  }
  if (!existed)
    fs::remove(path, ec);
  return true;
}

// Makes the folder with any missing parents, then probes a file inside it; the probe's message is
// replaced by one naming the folder.
bool checkFolder(const fs::path& folder, const char* option, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    error = std::string(option) + " " + folder.string() + ": cannot be made as a folder";
    return false;
  }
  const fs::path probe = folder / ".korvex-sim-probe";
  if (!checkWritable(probe, option, error)) {
    error = std::string(option) + " " + folder.string() + ": the folder cannot be written";
    return false;
  }
  return true;
}

// The thread_local box list and scene are reused from call to call, so their buffers keep their
// capacity across frames.
bool writeFramePicture(const sim::game::GameLoop& loop, const fs::path& folder, std::uint64_t frame, int width,
                       int height, std::string& error) {
  static thread_local std::vector<sim::game::ShownBox> shown;
  static thread_local sim::graphics::Scene scene;
  loop.collectShownBoxes(shown);
  scene.boxes.clear();
  for (const sim::game::ShownBox& b : shown) {
    const std::uint32_t c = b.color; // B, G, R, A from the low byte
    // The scene box stands on its bottom face: z is the centre less the half height, and each size
    // is twice the extent.
    scene.boxes.push_back({b.box.center.x, b.box.center.y, b.box.center.z - b.box.extent.z, 2 * b.box.extent.x,
                           2 * b.box.extent.y, 2 * b.box.extent.z,
                           sim::graphics::rgba((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)});
  }
  // The game's own camera: where it stands and where it looks (pitch, yaw in degrees).
  sim::game::GameWorld& world = const_cast<sim::game::GameLoop&>(loop).world();
  if (const sim::engine::Object* camera = world.cameraManager()) {
    const auto at = sim::game::readAt<sim::game::Vec3>(camera, sim::game::places::kCameraLocation);
    const auto turn = sim::game::readAt<sim::game::Vec3>(camera, sim::game::places::kCameraRotation);
    // Turns pitch and yaw into a point 1000 units down the view: pitch 0 and yaw 90 put the target
    // at the eye plus (0, 1000, 0).
    const double pitch = turn.x * M_PI / 180, yaw = turn.y * M_PI / 180;
    scene.camera.eye[0] = at.x;
    scene.camera.eye[1] = at.y;
    scene.camera.eye[2] = at.z;
    scene.camera.target[0] = static_cast<float>(at.x + 1000 * std::cos(pitch) * std::cos(yaw));
    scene.camera.target[1] = static_cast<float>(at.y + 1000 * std::cos(pitch) * std::sin(yaw));
    scene.camera.target[2] = static_cast<float>(at.z + 1000 * std::sin(pitch));
    const float fov = sim::game::readAt<float>(camera, sim::game::places::kCameraFov);
    // A field of view outside 1 to 170 degrees falls back to 60; a readable one is drawn at 0.6 of
    // its value.
    scene.camera.fovDegrees = fov > 1 && fov < 170 ? fov * 0.6f : 60.0f;
  } else {
    // Without a camera manager the view orbits the boxes instead.
    scene.camera = sim::graphics::orbit_camera(scene.boxes, 0);
  }
  sim::graphics::Image image(width, height);
  sim::graphics::draw_scene(image, nullptr, scene);
  char name[32];
  // Six digits padded with zeros, so frame 42 is frame_000042.png and the names sort in frame
  // order.
  std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(frame));
  return sim::graphics::write_png(folder / name, image, &error);
}

// Pairs each .png in the left folder with the same name in the right one. A missing or unreadable
// pair is skipped, and a left folder that cannot be listed gives 0. The first failed write returns
// -1, leaving the pictures already written in place.
int writeSideBySide(const fs::path& left, const fs::path& right, const fs::path& out, std::string& error) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (const fs::directory_entry& e : fs::directory_iterator(left, ec))
    if (e.path().extension() == ".png")
      names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  int written = 0;
  constexpr int kGap = 6;
  constexpr int kBand = 6;
  for (const fs::path& name : names) {
    sim::graphics::Image a, b;
    if (!sim::graphics::read_png(left / name, a) || !sim::graphics::read_png(right / name, b))
      continue;
    // Width is both widths plus the 6-pixel gap; the dark fill shows in the gap and under the
    // shorter half.
    sim::graphics::Image both(a.width + kGap + b.width, std::max(a.height, b.height), sim::graphics::rgba(20, 20, 20));
    for (int yy = 0; yy < a.height; ++yy)
      for (int xx = 0; xx < a.width; ++xx)
        both.at(xx, yy) = a.at(xx, yy);
    for (int yy = 0; yy < b.height; ++yy)
      for (int xx = 0; xx < b.width; ++xx)
        both.at(a.width + kGap + xx, yy) = b.at(xx, yy);
    // A band over each half in its run's colour of the plot: blue the first run, grey the other.
    for (int yy = 0; yy < std::min(kBand, both.height); ++yy) {
      for (int xx = 0; xx < a.width; ++xx)
        both.at(xx, yy) = sim::graphics::rgba(0x1f, 0x5f, 0xbf);
      for (int xx = 0; xx < b.width; ++xx)
        both.at(a.width + kGap + xx, yy) = sim::graphics::rgba(0x99, 0x99, 0x99);
    }
    if (!sim::graphics::write_png(out / name, both, &error))
      return -1;
    written += 1;
  }
  return written;
}

// ---- Progress ------------------------------------------------------------------------------------

namespace {
// Seconds on the steady clock; only differences between two calls mean anything.
double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
constexpr double kQuietSeconds = 2.0; // shorter runs show nothing
} // namespace

// Whether stderr is a terminal is decided once, when the progress display is made.
Progress::Progress(std::uint64_t frames) : frames_(frames), terminal_(::isatty(2) != 0), started_(wallNow()) {}

void Progress::update(std::uint64_t frame, double gameSeconds, std::uint64_t chunksBroken, std::uint64_t collapses) {
  const double now = wallNow();
  // Silent for the first 2 s, then at most every 0.2 s on a terminal, or every 5 s when stderr
  // goes elsewhere.
  if (now - started_ < kQuietSeconds || now - lastShown_ < (terminal_ ? 0.2 : 5.0))
    return;
  lastShown_ = now;
  shown_ = true;
  // Example: frame 450 of 1800 shows 25%; a frame count of 0 divides by 1.
  const int percent = static_cast<int>(100 * frame / std::max<std::uint64_t>(frames_, 1));
  // On a terminal each update rewrites one line, with a carriage return and a clear to the end of
  // the line; elsewhere each update is a line of its own.
  std::fprintf(stderr, "%skorvex-sim: %3d%%  game time %7.1f s  frames %llu/%llu  chunks broken %llu  collapses %llu%s",
               terminal_ ? "\r" : "", percent, gameSeconds, static_cast<unsigned long long>(frame),
               static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(chunksBroken),
               static_cast<unsigned long long>(collapses), terminal_ ? "\033[K" : "\n");
  std::fflush(stderr);
}

void Progress::finish() {
  // Only a line left open on a terminal needs ending; the other updates already end in a newline.
  if (shown_ && terminal_)
    std::fprintf(stderr, "\n");
}

} // namespace korvex_sim::lab
