/*
 * Turns a text script of timed keyboard, mouse and window events into InputStep values and replays
 * them against a window at their times. parseInputScript reads each line as a time, an event word
 * looked up in kEvents, and arguments read per kind by parseArguments, which resolves keys through
 * keyCode and buttons through buttonOf; parseKeyOption reuses it by rewriting "SECONDS:KEY" into a
 * one-line script. InputPlayer sorts its steps once in the constructor, then start() runs
 * playOnTime on a thread of its own, which waits until each step is due and hands it to play(),
 * which maps the kind onto one sim::window call. The shared stop_ flag lets the destructor end
 * that thread before the object goes.
 */
#include "tools/korvex-sim/input_script.h"

#include "sim/window/input.h"
#include "sim/window/window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace korvex_sim {

namespace sw = sim::window;

namespace {

struct NamedKey {
  const char* name;
  int code;
};

// Checked only after the one-character, hex, F-number and numpad forms in keyCode; the lookup
// compares against the lowered name, so every entry here must be lowercase ("esc" and "escape"
// give the same code).
constexpr NamedKey kKeys[] = {
    {"esc", sw::VK_ESCAPE},  {"escape", sw::VK_ESCAPE}, {"enter", sw::VK_RETURN},    {"tab", sw::VK_TAB},
    {"space", sw::VK_SPACE}, {"backspace", sw::VK_BACK}, {"delete", sw::VK_DELETE},  {"insert", sw::VK_INSERT},
    {"home", sw::VK_HOME},   {"end", sw::VK_END},        {"pageup", sw::VK_PRIOR},   {"pagedown", sw::VK_NEXT},
    {"left", sw::VK_LEFT},   {"right", sw::VK_RIGHT},    {"up", sw::VK_UP},          {"down", sw::VK_DOWN},
    {"alt", sw::VK_MENU},    {"ctrl", sw::VK_CONTROL},   {"shift", sw::VK_SHIFT},
};

// Lowers byte by byte; the cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accepts only a whole decimal number with nothing after it, within -100000 to 100000: "12x" stops
// at 'x' and fails, "" fails at once. The range also keeps the long-to-int cast in bounds.
bool parseInt(const std::string& text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0' || value < -100000 || value > 100000)
    return false;
  out = static_cast<int>(value);
  return true;
}

// Button 0 is left, 1 right, 2 middle; an empty name (a click with no argument) means left, and
// any other word gives -1, which parseArguments reports.
int buttonOf(const std::string& name) {
  if (name.empty() || name == "left")
    return 0;
  if (name == "right")
    return 1;
  return name == "middle" ? 2 : -1;
}

struct EventName {
  const char* name;
  InputStep::Kind kind;
};

// Matched against the lowered event word, so "Click" and "click" are the same event.
constexpr EventName kEvents[] = {
    {"key", InputStep::Kind::Key},         {"down", InputStep::Kind::Down},
    {"up", InputStep::Kind::Up},           {"text", InputStep::Kind::Text},
    {"move", InputStep::Kind::Move},       {"click", InputStep::Kind::Click},
    {"press", InputStep::Kind::Press},     {"release", InputStep::Kind::Release},
    {"wheel", InputStep::Kind::Wheel},     {"raw", InputStep::Kind::Raw},
    {"alt-tab-away", InputStep::Kind::AltTabAway}, {"alt-tab-back", InputStep::Kind::AltTabBack},
    {"resize", InputStep::Kind::Resize},
};

// The arguments of one event; the reason when they do not fit.
std::string parseArguments(InputStep& step, std::istringstream& in) {
  std::string a, b, rest;
  // Each kind reads only the arguments it needs; anything after them on the line stays in the
  // stream and is ignored.
  switch (step.kind) {
  case InputStep::Kind::Key:
  case InputStep::Kind::Down:
  case InputStep::Kind::Up:
    in >> a;
    // keyCode gives 0 for an unknown name, so 0 is the failure signal here; a missing argument
    // leaves `a` empty and fails the same way.
    step.key = keyCode(a);
    return step.key != 0 ? "" : "unknown key '" + a + "'";
  case InputStep::Kind::Text: {
    // ws skips the spaces after the event word and getline keeps the rest with its inner spaces,
    // so "2.0 text hello world" types "hello world"; a '#' was already cut off with the comment,
    // so text cannot contain one.
    std::getline(in >> std::ws, rest);
    if (rest.empty())
      return "text needs characters";
    step.text.assign(rest.begin(), rest.end()); // the scripts are ASCII
    return "";
  }
  case InputStep::Kind::Click:
  case InputStep::Kind::Press:
  case InputStep::Kind::Release:
    in >> a;
    step.key = buttonOf(lower(a));
    return step.key >= 0 ? "" : "unknown button '" + a + "'";
  case InputStep::Kind::Wheel:
    in >> a;
    // The notches go in x; play() multiplies them by WHEEL_DELTA, so "wheel -1" sends
    // -WHEEL_DELTA.
    return parseInt(a, step.x) ? "" : "wheel needs a whole number of notches";
  case InputStep::Kind::Move:
  case InputStep::Kind::Raw:
  case InputStep::Kind::Resize:
    in >> a >> b;
    return parseInt(a, step.x) && parseInt(b, step.y) ? "" : "needs two whole numbers";
  case InputStep::Kind::AltTabAway:
  case InputStep::Kind::AltTabBack:
    return "";
  }
  return "";
}

} // namespace

// Tries the forms in turn: one letter or digit gives its uppercase ASCII code ("a" gives 'A'), so
// a lone "f" is the F key and never a function key; then "0x" with hex, "f" with 1-24, "numpad"
// with one digit, then the named table.
int keyCode(std::string_view name) {
  const std::string n = lower(name);
  if (n.size() == 1 && std::isalnum(static_cast<unsigned char>(n[0])))
    return std::toupper(static_cast<unsigned char>(n[0]));
  // The whole rest must be hex and the code 1-255: "0x1g" stops at 'g' and gives 0; a bare "0x" is
  // too short for this form and falls through to the table, which gives 0.
  if (n.size() > 2 && n.substr(0, 2) == "0x") {
    char* end = nullptr;
    const long code = std::strtol(n.c_str() + 2, &end, 16);
    return *end == '\0' && code > 0 && code < 256 ? static_cast<int>(code) : 0;
  }
  // "f12" gives VK_F1 + 11; "f0" and "f25" fail the range check, fall through to the table, which
  // has no such names, and give 0.
  if (n.size() >= 2 && n[0] == 'f') {
    int number = 0;
    if (parseInt(n.substr(1), number) && number >= 1 && number <= 24)
      return sw::VK_F1 + number - 1;
  }
  // Exactly "numpad" and one digit: "numpad5" gives VK_NUMPAD0 + 5, while "numpad10" is too long
  // and gives 0.
  if (n.size() == 7 && n.substr(0, 6) == "numpad" && std::isdigit(static_cast<unsigned char>(n[6])))
    return sw::VK_NUMPAD0 + (n[6] - '0');
  for (const NamedKey& k : kKeys) {
    if (n == k.name)
      return k.code;
  }
  return 0;
}

// Numbers count every line, blank and comment-only ones included, so an error names the line as it
// stands in the file; `out` is cleared first and, on failure, holds the steps parsed before the
// bad line.
bool parseInputScript(std::string_view text, std::vector<InputStep>& out, std::string& error) {
  out.clear();
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Everything from the first '#' on is dropped; a line left with no word is skipped by the
    // check below.
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::string time, event;
    if (!(in >> time))
      continue;
    InputStep step;
    char* end = nullptr;
    step.seconds = std::strtod(time.c_str(), &end);
    // The negated >= also rejects NaN, which compares false with everything, and "inf" fails the
    // one-day (86400 s) limit.
    if (end == time.c_str() || *end != '\0' || !(step.seconds >= 0) || step.seconds > 86400) {
      error = "line " + std::to_string(number) + ": '" + time + "' is not a time in seconds";
      return false;
    }
    in >> event;
    const std::string name = lower(event);
    const auto known = std::find_if(std::begin(kEvents), std::end(kEvents), [&](const EventName& e) { return name == e.name; });
    if (known == std::end(kEvents)) {
      error = "line " + std::to_string(number) + ": unknown event '" + event + "'";
      return false;
    }
    step.kind = known->kind;
    if (const std::string why = parseArguments(step, in); !why.empty()) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    // Steps keep the file's order here; ordering by time is left to sortByTime.
    out.push_back(step);
  }
  return true;
}

// "2.5:F6" becomes the line "2.5 key F6" and goes through the script parser, so the same time and
// key rules apply; only the first colon splits, and the parser's error text is dropped, leaving
// false as the only signal.
bool parseKeyOption(std::string_view option, InputStep& out) {
  const std::size_t colon = option.find(':');
  if (colon == std::string_view::npos)
    return false;
  std::vector<InputStep> steps;
  std::string error;
  const std::string line = std::string(option.substr(0, colon)) + " key " + std::string(option.substr(colon + 1));
  if (!parseInputScript(line, steps, error) || steps.size() != 1)
    return false;
  out = steps.front();
  return true;
}

void sortByTime(std::vector<InputStep>& steps) {
  // Stable, so steps of equal time keep script order: "1.0 down Alt" stays ahead of "1.0 key Tab".
  std::stable_sort(steps.begin(), steps.end(), [](const InputStep& a, const InputStep& b) { return a.seconds < b.seconds; });
}

void playOnTime(const std::vector<InputStep>& steps, const std::atomic<bool>& stop,
                const std::function<void(const InputStep&)>& play) {
  using Clock = std::chrono::steady_clock;
  // Every due time is measured from this one start, not from the previous step, so a slow play()
  // does not push later steps back; a step already past due plays at once.
  const auto begin = Clock::now();
  for (const InputStep& step : steps) {
    const auto due = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.seconds));
    while (!stop.load() && Clock::now() < due)
      std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
    // Checked after the wait so a stop that arrives during it skips the step instead of playing
    // it.
    if (stop.load())
      return;
    play(step);
  }
}

InputPlayer::InputPlayer(sw::HWND window, std::vector<InputStep> steps) : window_(window), steps_(std::move(steps)) {
  // Sorted once here, so the playing thread only ever reads steps_.
  sortByTime(steps_);
}

InputPlayer::~InputPlayer() {
  // Set before the join so the thread leaves its wait loop; steps not yet due are not played.
  stop_.store(true);
  if (thread_.joinable())
    thread_.join();
}

void InputPlayer::start() {
  // A thread, once made, stays joinable until the destructor, so a second start() never plays the
  // steps again; with no steps no thread is made.
  if (thread_.joinable() || steps_.empty())
    return;
  // The thread uses this object's members; the destructor's join keeps the object alive until the
  // thread is done with them.
  thread_ = std::thread([this] { playOnTime(steps_, stop_, [this](const InputStep& step) { play(step); }); });
}

void InputPlayer::play(const InputStep& step) {
  switch (step.kind) {
  case InputStep::Kind::Key:
    sw::key_press(window_, step.key);
    return;
  case InputStep::Kind::Down:
    sw::key_down(window_, step.key);
    return;
  case InputStep::Kind::Up:
    sw::key_up(window_, step.key);
    return;
  case InputStep::Kind::Text:
    sw::type_text(window_, step.text);
    return;
  case InputStep::Kind::Move:
    sw::mouse_move(window_, step.x, step.y);
    return;
  case InputStep::Kind::Click:
    // A click is a press followed at once by a release of the same button, with no time between
    // them.
    sw::mouse_button(window_, step.key, true);
    sw::mouse_button(window_, step.key, false);
    return;
  case InputStep::Kind::Press:
    sw::mouse_button(window_, step.key, true);
    return;
  case InputStep::Kind::Release:
    sw::mouse_button(window_, step.key, false);
    return;
  case InputStep::Kind::Wheel:
    sw::mouse_wheel(window_, step.x * sw::WHEEL_DELTA);
    return;
  case InputStep::Kind::Raw:
    sw::raw_mouse_move(window_, step.x, step.y);
    return;
  case InputStep::Kind::AltTabAway:
    sw::alt_tab_away(window_);
    return;
  case InputStep::Kind::AltTabBack:
    sw::alt_tab_back(window_);
    return;
  case InputStep::Kind::Resize:
    sw::resize_window(window_, step.x, step.y);
    return;
  }
}

} // namespace korvex_sim
