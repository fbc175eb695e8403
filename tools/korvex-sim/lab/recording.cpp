/*
 * Turns a Recording into its versioned text and reads such text back under strict rules.
 * writeRecording emits the version line, the three header lines, the optional preset, the
 * settings, each event and an end line counting the events. readRecording walks the same order
 * line by line through Reader, which checks each line's length and characters and keeps the line
 * number for messages. splitWords and the read* helpers then refuse any word that is out of form
 * or range. The reader fills its output as it goes and stops at the first refused line, leaving
 * the reason in `error`.
 */
#include "tools/korvex-sim/lab/recording.h"

#include "tools/korvex-sim/settings_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvex_sim::lab {

namespace {

using sim::game::Weapon;

// These are the limits the reader holds to: lines of up to 256 characters, 1 to 1000 hits a
// strike, 1 to 100000000 frames a run, and building places below 100000, so hits fit the int32
// count and building places fit the uint32 field.
constexpr std::size_t kMaxLine = 256;
constexpr std::int32_t kMaxHits = 1000;
constexpr std::uint64_t kMaxFrames = 100000000;
constexpr std::uint64_t kMaxBuildings = 100000;

struct WeaponName {
  Weapon weapon;
  const char* name;
};
// One table serves both ways: nameOf writes these names and readWeapon accepts only them.
constexpr WeaponName kWeapons[] = {
    {Weapon::Rifle, "rifle"}, {Weapon::Rocket, "rocket"}, {Weapon::Grenade, "grenade"}, {Weapon::MonsterAttack, "monster"}};

const char* nameOf(Weapon weapon) {
  for (const WeaponName& w : kWeapons)
    if (w.weapon == weapon)
      return w.name;
  // A weapon missing from the table is written as "rocket", a name the reader accepts.
  return "rocket";
}

// The shortest text that reads back as the same float.
std::string floatText(float x) {
  char text[32];
  // Tries 6, 7, 8, then 9 significant digits and keeps the first text that strtof reads back
  // equal; 9 digits round-trip every finite float. For example, 1250.5 prints "1250.5" at 6 digits
  // and stops there. %g may print an exponent such as "1e+06", whose inner '+' readFloat accepts.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(x));
    if (std::strtof(text, nullptr) == x)
      break;
  }
  return text;
}

// Walks the text one line at a time and writes refusals into the caller's string as "line N:
// reason"; that string must outlive the Reader.
class Reader {
public:
  Reader(std::string_view text, std::string& error) : text_(text), error_(error) {}

  // The next line without its end; false at the end of the text or on a line that is refused.
  bool line(std::string_view& out) {
    // Running out of text before a line is read means the 'end' line that closes every recording
    // never came.
    if (at_ >= text_.size())
      return fail("the file ends without its 'end' line");
    std::size_t end = text_.find('\n', at_);
    // Every line, the last included, must end in '\n'; the number is raised first so the message
    // names the unfinished line.
    if (end == std::string_view::npos) {
      ++number_;
      return fail("the last line has no line end");
    }
    out = text_.substr(at_, end - at_);
    at_ = end + 1;
    ++number_;
    // A '\r' before the '\n' is dropped, so CRLF text reads the same, and the length limit counts
    // the line without it.
    if (!out.empty() && out.back() == '\r')
      out.remove_suffix(1);
    if (out.size() > kMaxLine)
      return fail("the line is longer than " + std::to_string(kMaxLine) + " characters");
    // Only bytes 0x20 to 0x7E pass, so a tab or any non-ASCII byte ends the read.
    for (char c : out)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
        return fail("the line holds a character that is not printable ASCII");
    return true;
  }

  bool atEnd() const { return at_ >= text_.size(); }

  bool fail(const std::string& why) {
    error_ = "line " + std::to_string(number_ == 0 ? 1 : number_) + ": " + why;
    return false;
  }

private:
  std::string_view text_;
  std::string& error_;
  std::size_t at_ = 0;
  std::size_t number_ = 0;
};

// Words split at single spaces; an empty word (two spaces, a space at either end) is refused.
bool splitWords(std::string_view line, std::vector<std::string_view>& words) {
  // "setup 1900 4" gives three words, while "setup  1900" has an empty word between its spaces and
  // is refused, as is an empty line; a true result therefore always holds at least one word.
  words.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    const std::string_view word = line.substr(start, space == std::string_view::npos ? line.npos : space - start);
    if (word.empty())
      return false;
    words.push_back(word);
    if (space == std::string_view::npos)
      return true;
    start = space + 1;
  }
}

// Only plain digits pass: no sign, at most 20 characters (the width of the largest uint64), and no
// leading zero except "0" itself, so "007" is refused. A 20-digit value past the uint64 range sets
// ERANGE and is refused.
bool readWhole(std::string_view word, std::uint64_t& out) {
  if (word.empty() || word.size() > 20 || (word.size() > 1 && word[0] == '0'))
    return false;
  for (char c : word)
    if (c < '0' || c > '9')
      return false;
  // strtoull needs a terminated string, and the view may run on into the next word.
  const std::string copy(word);
  errno = 0;
  out = std::strtoull(copy.c_str(), nullptr, 10);
  return errno != ERANGE;
}

// Plain decimal numbers only: no hexadecimal, no "inf" or "nan", no leading '+' or spaces.
bool readFloat(std::string_view word, float& out) {
  if (word.empty() || word.size() > 40)
    return false;
  // The filter lets through only characters a plain decimal can hold. strtof must then use every
  // character and give a finite value, so "1-2" (which stops after "1") and "1e99" (infinite as a
  // float) are refused.
  for (char c : word)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+'))
      return false;
  if (word[0] == '+' || word.find("0x") != std::string_view::npos)
    return false;
  const std::string copy(word);
  char* end = nullptr;
  out = std::strtof(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(out);
}

bool readWeapon(std::string_view word, Weapon& out) {
  for (const WeaponName& w : kWeapons)
    if (word == w.name) {
      out = w.weapon;
      return true;
    }
  return false;
}

// A scenario name is 1 to 32 lowercase letters, digits and '-'.
bool scenarioName(std::string_view word) {
  if (word.empty() || word.size() > 32)
    return false;
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

// The frame an event line starts with: inside the run and not before the event above it.
bool readFrame(Reader& r, std::string_view word, const Recording& so, std::uint64_t& out) {
  // A frame is a whole number below the run's length, so with frames 3600 the last one allowed is
  // 3599. A frame equal to the event above it is allowed, which keeps frames non-decreasing.
  if (!readWhole(word, out))
    return r.fail("'" + std::string(word) + "' is not a frame number");
  if (out >= so.frames)
    return r.fail("frame " + std::string(word) + " is past the run's " + std::to_string(so.frames) + " frames");
  if (!so.events.empty() && out < so.events.back().frame)
    return r.fail("frame " + std::string(word) + " comes before the event above it");
  return true;
}

bool readSetup(Reader& r, const std::vector<std::string_view>& w, const Recording& so, RecordedEvent& out) {
  out.kind = RecordedEvent::Kind::Setup;
  // Exactly three words: "setup", the frame and the building's place.
  if (w.size() != 3)
    return r.fail("a setup is: setup FRAME BUILDING");
  if (!readFrame(r, w[1], so, out.frame))
    return false;
  std::uint64_t building = 0;
  if (!readWhole(w[2], building) || building >= kMaxBuildings)
    return r.fail("'" + std::string(w[2]) + "' is not a building's place in the scenario");
  out.building = static_cast<std::uint32_t>(building);
  return true;
}

bool readStrike(Reader& r, const std::vector<std::string_view>& w, const Recording& so, RecordedEvent& out) {
  out.kind = RecordedEvent::Kind::Strike;
  // Exactly eight words; words 3 to 6 are read through `values` into x, y, z and damage, in that
  // order.
  if (w.size() != 8)
    return r.fail("a strike is: strike FRAME WEAPON X Y Z DAMAGE HITS");
  if (!readFrame(r, w[1], so, out.frame))
    return false;
  if (!readWeapon(w[2], out.strike.weapon))
    return r.fail("unknown weapon '" + std::string(w[2]) + "' (rifle, rocket, grenade, monster)");
  float* const values[] = {&out.strike.point.x, &out.strike.point.y, &out.strike.point.z, &out.strike.damage};
  for (int i = 0; i < 4; ++i)
    if (!readFloat(w[3 + i], *values[i]))
      return r.fail("'" + std::string(w[3 + i]) + "' is not a number");
  // Negative damage is refused, while 0 passes.
  if (out.strike.damage < 0)
    return r.fail("a strike's damage is 0 or more");
  std::uint64_t hits = 0;
  // hits must be 1 to kMaxHits, which keeps the cast to the int32 count in range.
  if (!readWhole(w[7], hits) || hits == 0 || hits > kMaxHits)
    return r.fail("a strike has 1 to " + std::to_string(kMaxHits) + " hits, not '" + std::string(w[7]) + "'");
  out.strike.count = static_cast<std::int32_t>(hits);
  return true;
}

// The three lines every recording starts with after its version.
bool readHeader(Reader& r, Recording& out) {
  std::string_view line;
  std::vector<std::string_view> w;
  // The keys are checked in this fixed order, so the header lines cannot be swapped, and each line
  // is exactly "KEY VALUE".
  const char* const keys[] = {"scenario", "seed", "frames"};
  for (const char* key : keys) {
    if (!r.line(line))
      return false;
    if (!splitWords(line, w) || w.size() != 2 || w[0] != key)
      return r.fail(std::string("expected '") + key + " ...'");
    if (w[0] == "scenario") {
      if (!scenarioName(w[1]))
        return r.fail("'" + std::string(w[1]) + "' is not a scenario name");
      out.scenario = w[1];
    } else if (w[0] == "seed") {
      // Any uint64 is accepted as a seed, 0 included.
      if (!readWhole(w[1], out.seed))
        return r.fail("'" + std::string(w[1]) + "' is not a seed");
    } else if (!readWhole(w[1], out.frames) || out.frames == 0 || out.frames > kMaxFrames) {
      return r.fail("a run has 1 to " + std::to_string(kMaxFrames) + " frames, not '" + std::string(w[1]) + "'");
    }
  }
  return true;
}

} // namespace

std::string writeRecording(const Recording& rec) {
  // Lines go out in the order readRecording demands: version, header, preset, settings, events,
  // end.
  std::string out = "korvex-sim recording " + std::to_string(kRecordingVersion) + "\n";
  out += "scenario " + rec.scenario + "\nseed " + std::to_string(rec.seed) + "\nframes " + std::to_string(rec.frames) + "\n";
  if (!rec.preset.empty())
    out += "preset " + rec.preset + "\n";
  for (const std::string& set : rec.sets)
    out += "set " + set + "\n";
  for (const RecordedEvent& e : rec.events) {
    if (e.kind == RecordedEvent::Kind::Setup) {
      out += "setup " + std::to_string(e.frame) + " " + std::to_string(e.building) + "\n";
      continue;
    }
    const sim::game::Strike& s = e.strike;
    out += "strike " + std::to_string(e.frame) + " " + nameOf(s.weapon) + " " + floatText(s.point.x) + " " +
           floatText(s.point.y) + " " + floatText(s.point.z) + " " + floatText(s.damage) + " " + std::to_string(s.count) +
           "\n";
  }
  // The end line counts every event, setups included, and the reader compares this count with what
  // it read.
  out += "end " + std::to_string(rec.events.size()) + "\n";
  return out;
}

bool readRecording(std::string_view text, Recording& out, std::string& error) {
  // The output starts empty, so nothing of an earlier recording stays; after a refusal it holds
  // what was read up to that line.
  out = Recording{};
  Reader r(text, error);
  // The size is checked before any line is read; 64 << 20 bytes is reported as 64 MiB.
  if (text.size() > kMaxRecordingBytes)
    return r.fail("the file is larger than " + std::to_string(kMaxRecordingBytes >> 20) + " MiB");
  std::string_view line;
  if (!r.line(line))
    return false;
  const std::string_view magic = "korvex-sim recording ";
  std::uint64_t version = 0;
  // "korvex-sim recording 01" fails readWhole and counts as no recording at all, while "korvex-sim
  // recording 2" is reported as another version.
  if (line.substr(0, magic.size()) != magic || !readWhole(line.substr(magic.size()), version))
    return r.fail("not a korvex-sim recording (it starts with 'korvex-sim recording " +
                  std::to_string(kRecordingVersion) + "')");
  if (version != static_cast<std::uint64_t>(kRecordingVersion))
    return r.fail("a recording of version " + std::string(line.substr(magic.size())) + "; this korvex-sim reads version " +
                  std::to_string(kRecordingVersion));
  if (!readHeader(r, out))
    return false;
  std::vector<std::string_view> w;
  for (;;) {
    if (!r.line(line))
      return false;
    if (!splitWords(line, w))
      return r.fail("words are separated by single spaces");
    if (w[0] == "preset") {
      // A preset is allowed only while no preset, setting or event has been read yet, so it can
      // only come right after the header.
      if (w.size() != 2 || !out.preset.empty() || !out.sets.empty() || !out.events.empty())
        return r.fail("one preset, before the settings and events");
      if (presetByName(w[1]) < 0)
        return r.fail("unknown preset '" + std::string(w[1]) + "'");
      out.preset = w[1];
    } else if (w[0] == "set") {
      // Settings may follow one another, but none may follow an event.
      if (w.size() != 2 || !out.events.empty())
        return r.fail("a setting is 'set KEY=VALUE', before the events");
      std::size_t index = 0;
      float value = 0;
      std::string why;
      // readAssignment only validates the KEY=VALUE text and its reason is passed on; the parsed
      // index and value are dropped and the text itself is kept.
      if (!readAssignment(w[1], index, value, why))
        return r.fail(why);
      out.sets.emplace_back(w[1]);
    } else if (w[0] == "strike" || w[0] == "setup") {
      RecordedEvent e;
      if (!(w[0] == "strike" ? readStrike(r, w, out, e) : readSetup(r, w, out, e)))
        return false;
      out.events.push_back(e);
    } else if (w[0] == "end") {
      std::uint64_t count = 0;
      // The count must equal the number of events read, so a file cut off before its last events
      // is refused.
      if (w.size() != 2 || !readWhole(w[1], count) || count != out.events.size())
        return r.fail("the end line counts the " + std::to_string(out.events.size()) + " events above it");
      // Every line ends in '\n', so atEnd holds only when the end line was the last line; anything
      // after it, even an empty line, is refused.
      if (!r.atEnd())
        return r.fail("more follows the end line");
      return true;
    } else {
      return r.fail("unknown event '" + std::string(w[0]) + "' (preset, set, strike, setup, end)");
    }
  }
}

} // namespace korvex_sim::lab
