#pragma once
// Scripted user input for korvex-sim: what a player does at given times of the run, read from a
// file (--input FILE) or given on the command line (--key SECONDS:KEY), played into the game window
// through the stand-in window system as the keyboard and mouse would deliver it.
//
// One event a line, "<seconds> <event> [arguments]"; '#' starts a comment:
//   1.0 key F6            press and release a key      1.0 down Alt / 1.2 up Alt
//   2.0 text hello        type characters              2.5 move 640 360   the mouse, client pixels
//   2.6 click [left|right|middle]                      2.6 press left / 2.7 release left
//   3.0 wheel -1          notches                      3.0 raw 10 -5      raw mouse movement
//   4.0 alt-tab-away / 5.0 alt-tab-back                6.0 resize 1600 900
// Keys: F1-F24, Esc, Enter, Tab, Space, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
// Left, Right, Up, Down, Alt, Ctrl, Shift, A-Z, 0-9, Numpad0-Numpad9, or a code such as 0x75.

#include "sim/window/types.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvex_sim {

struct InputStep {
  enum class Kind { Key, Down, Up, Text, Move, Click, Press, Release, Wheel, Raw, AltTabAway, AltTabBack, Resize };
  double seconds = 0;
  Kind kind = Kind::Key;
  int key = 0;             // Key, Down, Up: virtual-key code; Click, Press, Release: button 0-2
  int x = 0, y = 0;        // Move, Raw, Resize; Wheel: x notches
  std::u16string text;     // Text
};

// The virtual-key code of a key name (see above); 0 when unknown.
int keyCode(std::string_view name);

// Parses a script; false with `error` ("line 3: unknown event 'jump'") on the first bad line.
bool parseInputScript(std::string_view text, std::vector<InputStep>& out, std::string& error);
// One --key argument, "SECONDS:KEY": a press and release.
bool parseKeyOption(std::string_view option, InputStep& out);

// Orders steps by their time, keeping the script's order for steps at the same second.
void sortByTime(std::vector<InputStep>& steps);

// Plays each step at its second from now, in order, on the calling thread; returns once all are
// played or as soon as `stop` is set.
void playOnTime(const std::vector<InputStep>& steps, const std::atomic<bool>& stop,
                const std::function<void(const InputStep&)>& play);

// Plays the steps on a thread of its own, each at its time after start() was called (in time order;
// steps of the same time in the order given).
class InputPlayer {
public:
  InputPlayer(sim::window::HWND window, std::vector<InputStep> steps);
  ~InputPlayer(); // stops what has not been played yet

  InputPlayer(const InputPlayer&) = delete;
  InputPlayer& operator=(const InputPlayer&) = delete;

  void start();

private:
  void play(const InputStep& step);

  sim::window::HWND window_;
  std::vector<InputStep> steps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace korvex_sim
