/*
 * Writes a RunResult as tab-separated lines and reads such text back into a fresh RunResult. The
 * first field of each line names its kind. Lines of a repeated kind are appended in the order they
 * appear, so vectors come back in their written order. Reals are written with 17 significant
 * digits, so a double reads back as the same value.
 */
#include "tools/korvex-sim/lab/run_result.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace korvex_sim::lab {

namespace {

std::string number(double x) {
  char text[40];
  // %.17g round-trips any double, and 40 characters hold its longest form.
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// Splits at each tab and keeps empty fields: "a\t\tb" gives "a", "", "b", and a line without tabs
// gives a single field.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
      return out;
    start = tab + 1;
  }
}

// Text that starts with no number reads as 0, and anything after the number is ignored.
std::uint64_t whole(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }
double real(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

} // namespace

const char* causeName(Cause cause) {
  switch (cause) {
  case Cause::Weapons: return "weapons";
  case Cause::Mod: return "mod";
  case Cause::Game: return "game";
  }
  // Reached only for a value outside the three named ones.
  return "game";
}

// Every kind but ModRule is named as the threshold.
const char* collapseName(Collapse kind) { return kind == Collapse::ModRule ? "brought down by the mod" : "at its threshold"; }

std::string writeResultText(const RunResult& r) {
  std::ostringstream out;
  out << "label\t" << r.label << "\nmods\t" << (r.mods ? 1 : 0) << "\nscenario\t" << r.scenario << "\nseed\t" << r.seed
      << "\nframes\t" << r.frames << "\ngameSeconds\t" << number(r.gameSeconds) << "\n";
  for (const auto& [key, value] : r.settings)
    out << "setting\t" << key << "\t" << value << "\n";
  for (const auto& [name, value] : r.counters)
    out << "counter\t" << name << "\t" << value << "\n";
  for (const auto& [name, value] : r.modCounts)
    out << "modcount\t" << name << "\t" << value << "\n";
  // Each building line holds the tag, name, chunks and lostAtEnd, then kCauses broken counts and
  // kCollapseKinds collapse counts: 4 + 3 + 2 = 9 fields, the number readResultText requires.
  for (const BuildingOutcome& b : r.buildings) {
    out << "building\t" << b.name << "\t" << b.chunks << "\t" << b.lostAtEnd;
    for (int c = 0; c < kCauses; ++c)
      out << "\t" << b.broken[c];
    for (int c = 0; c < kCollapseKinds; ++c)
      out << "\t" << b.collapses[c];
    out << "\n";
  }
  for (const Marker& m : r.collapses)
    out << "collapse\t" << m.frame << "\t" << static_cast<int>(m.kind) << "\t" << static_cast<int>(m.by) << "\t"
        << m.building << "\n";
  out << "budget\t" << number(r.budgetMs) << "\nwall\t" << number(r.wallSeconds) << "\t" << number(r.labSeconds) << "\t"
      << number(r.pictureSeconds) << "\n";
  for (const auto& [name, value] : r.modTimes)
    out << "modtime\t" << name << "\t" << number(value) << "\n";
  // Per-frame work is written in pairs, as many as the shorter of the two vectors holds.
  for (std::size_t i = 0; i < r.modWorkMs.size() && i < r.gameWorkMs.size(); ++i)
    out << "work\t" << number(r.modWorkMs[i]) << "\t" << number(r.gameWorkMs[i]) << "\n";
  return out.str();
}

bool readResultText(const std::string& text, RunResult& r, std::string& error) {
  // The result is reset so any field without a line keeps its default.
  r = RunResult{};
  std::istringstream in(text);
  std::string line;
  bool labelled = false;
  // Lines may come in any order, but each kind needs its exact field count, and a line of any
  // other shape stops the read.
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    const std::string& kind = f[0];
    if (kind == "label" && f.size() == 2) {
      r.label = f[1];
      labelled = true;
    } else if (kind == "mods" && f.size() == 2) {
      r.mods = f[1] == "1";
    } else if (kind == "scenario" && f.size() == 2) {
      r.scenario = f[1];
    } else if (kind == "seed" && f.size() == 2) {
      r.seed = whole(f[1]);
    } else if (kind == "frames" && f.size() == 2) {
      r.frames = whole(f[1]);
    } else if (kind == "gameSeconds" && f.size() == 2) {
      r.gameSeconds = real(f[1]);
    } else if (kind == "setting" && f.size() == 3) {
      r.settings.emplace_back(f[1], f[2]);
    } else if (kind == "counter" && f.size() == 3) {
      r.counters.emplace_back(f[1], whole(f[2]));
    } else if (kind == "modcount" && f.size() == 3) {
      r.modCounts.emplace_back(f[1], whole(f[2]));
    } else if (kind == "building" && f.size() == 4 + kCauses + kCollapseKinds) {
      BuildingOutcome b;
      b.name = f[1];
      b.chunks = static_cast<std::uint32_t>(whole(f[2]));
      b.lostAtEnd = static_cast<std::uint32_t>(whole(f[3]));
      for (int c = 0; c < kCauses; ++c)
        b.broken[c] = whole(f[4 + c]);
      for (int c = 0; c < kCollapseKinds; ++c)
        b.collapses[c] = whole(f[4 + kCauses + c]);
      r.buildings.push_back(b);
    } else if (kind == "collapse" && f.size() == 5) {
      // Kind and cause numbers are taken modulo their counts, so any number maps to a member; a
      // kind of 3 reads as 3 % 2 = 1, ModRule.
      r.collapses.push_back({whole(f[1]), static_cast<Collapse>(whole(f[2]) % kCollapseKinds),
                             static_cast<Cause>(whole(f[3]) % kCauses), static_cast<std::uint32_t>(whole(f[4]))});
    } else if (kind == "budget" && f.size() == 2) {
      r.budgetMs = static_cast<float>(real(f[1]));
    } else if (kind == "wall" && f.size() == 4) {
      r.wallSeconds = real(f[1]);
      r.labSeconds = real(f[2]);
      r.pictureSeconds = real(f[3]);
    } else if (kind == "modtime" && f.size() == 3) {
      r.modTimes.emplace_back(f[1], real(f[2]));
    } else if (kind == "work" && f.size() == 3) {
      r.modWorkMs.push_back(static_cast<float>(real(f[1])));
      r.gameWorkMs.push_back(static_cast<float>(real(f[2])));
    } else {
      // Only the first 60 characters of the line go into the message.
      error = "the run's result has a line it cannot read: '" + line.substr(0, 60) + "'";
      return false;
    }
  }
  // A result counts only when it had a label line, so empty text gives "the run left no result".
  if (!labelled)
    error = "the run left no result";
  return labelled;
}

} // namespace korvex_sim::lab
