/*
 * Handles korvex-sim's two loader-window options and plays a parsed input script into the loader's
 * WindowView. takeLoaderOption stores the picture folder, or reads and parses the script file.
 * LoaderInputPlayer sorts the steps by time, and start() runs them through playOnTime on a thread
 * of its own. There, play turns each step into one or more WindowInput events posted to the view.
 */
#include "tools/korvex-sim/loader_options.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvex_sim {

namespace {

using sim::loader::WindowInput;

bool readScript(const char* file, std::vector<InputStep>& steps, std::string& error) {
  // The whole file goes to parseInputScript as its raw bytes, and a parse error gets the file name
  // in front.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::string("cannot read ") + file;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!parseInputScript(text.str(), steps, error)) {
    error = std::string(file) + ": " + error;
    return false;
  }
  return true;
}

WindowInput button(int which, bool down) {
  WindowInput e;
  e.kind = WindowInput::Kind::Button;
  e.button = which;
  e.down = down;
  return e;
}

WindowInput key(int code, bool down) {
  WindowInput e;
  e.kind = WindowInput::Kind::Key;
  e.key = code;
  e.down = down;
  return e;
}

} // namespace

const char* loaderOptionsHelp() {
  return "  --loader-frames DIR  write the loader's window (drawn, never shown) as PNG files into DIR\n"
         "  --loader-input FILE  scripted input into the loader's window (same script as --input)\n";
}

int takeLoaderOption(int argc, char** argv, int i, LoaderOptions& options, std::string& error) {
  const std::string name = argv[i];
  if (name != "--loader-frames" && name != "--loader-input")
    return 0;
  // A value must follow the option and must not be empty, so an empty argument as in
  // --loader-input "" is refused.
  if (i + 1 >= argc || argv[i + 1][0] == '\0') {
    error = name + " needs a value";
    return -1;
  }
  if (name == "--loader-frames") {
    options.frames = argv[i + 1];
    return 2;
  }
  // Both options use two arguments; a script that cannot be read or parsed gives -1.
  return readScript(argv[i + 1], options.input, error) ? 2 : -1;
}

LoaderInputPlayer::LoaderInputPlayer(sim::loader::WindowView& view, std::vector<InputStep> steps)
    : view_(view), steps_(std::move(steps)) {
  sortByTime(steps_);
}

LoaderInputPlayer::~LoaderInputPlayer() {
  // stop_ is set before the join, and playOnTime is handed that same flag.
  stop_.store(true);
  if (thread_.joinable())
    thread_.join();
}

void LoaderInputPlayer::start() {
  // A second call, or a call with no steps, does nothing.
  if (thread_.joinable() || steps_.empty())
    return;
  thread_ = std::thread([this] { playOnTime(steps_, stop_, [this](const InputStep& step) { play(step); }); });
}

void LoaderInputPlayer::play(const InputStep& step) {
  switch (step.kind) {
  // A Key step is a press followed at once by a release, while Down and Up each send one half.
  case InputStep::Kind::Key:
    view_.post(key(step.key, true));
    view_.post(key(step.key, false));
    return;
  case InputStep::Kind::Down:
  case InputStep::Kind::Up:
    view_.post(key(step.key, step.kind == InputStep::Kind::Down));
    return;
  case InputStep::Kind::Text:
    // One Char event is posted for each UTF-16 unit of the text.
    for (char16_t c : step.text) {
      WindowInput e;
      e.kind = WindowInput::Kind::Char;
      e.ch = c;
      view_.post(e);
    }
    return;
  case InputStep::Kind::Move: {
    WindowInput e;
    e.kind = WindowInput::Kind::Move;
    e.x = static_cast<float>(step.x);
    e.y = static_cast<float>(step.y);
    view_.post(e);
    return;
  }
  // Click presses and releases button step.key, while Press and Release each send one of the two.
  case InputStep::Kind::Click:
    view_.post(button(step.key, true));
    view_.post(button(step.key, false));
    return;
  case InputStep::Kind::Press:
  case InputStep::Kind::Release:
    view_.post(button(step.key, step.kind == InputStep::Kind::Press));
    return;
  case InputStep::Kind::Wheel: {
    WindowInput e;
    e.kind = WindowInput::Kind::Wheel;
    // A Wheel step carries its amount in step.x.
    e.wheel = static_cast<float>(step.x);
    view_.post(e);
    return;
  }
  default:
    return; // raw input, focus and sizing belong to the game's window
  }
}

} // namespace korvex_sim
