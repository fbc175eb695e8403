#pragma once
// A recording of a lab run: what it played (scenario, seed, length), the settings it started the
// mod with, and every strike the weapons fired, with the frame it was fired in. Played back, the
// same strikes land in the same frames, so a build that destroys differently shows it in the
// report. A versioned text, one event a line:
//
//   korvex-sim recording 1
//   scenario city
//   seed 7
//   frames 3600
//   preset cinematic                      (at most one)
//   set BlastRadius=12                    (any number, in order)
//   strike 120 rocket 1250.5 -300 400 0 1 (frame, weapon, x y z in cm, damage (0: the weapon's
//                                          own), hits)
//   setup 1900 4                          (frame, building: the scenario's fifth is set up again)
//   end 2                                 (the number of events: a cut-off file is noticed)
//
// The reader is strict: anything else is refused with the line and the reason.

#include "sim/game/game_destruction.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_sim::lab {

inline constexpr int kRecordingVersion = 1;
inline constexpr std::size_t kMaxRecordingBytes = 64u << 20;

struct RecordedEvent {
  enum class Kind : std::uint8_t { Strike, Setup };
  std::uint64_t frame = 0;
  Kind kind = Kind::Strike;
  sim::game::Strike strike;   // Strike
  std::uint32_t building = 0; // Setup: the building's place in the scenario
};

struct Recording {
  std::string scenario;
  std::uint64_t seed = 0;
  std::uint64_t frames = 0;
  std::string preset;
  std::vector<std::string> sets;
  std::vector<RecordedEvent> events; // in the order they happened; frames never decrease
};

std::string writeRecording(const Recording& recording);
// False with "line N: reason" when the text is not a recording this build reads. Takes any bytes.
bool readRecording(std::string_view text, Recording& out, std::string& error);

} // namespace korvex_sim::lab
