// A recording handed to --replay is bytes from outside: whatever it holds, the reader either
// refuses it with a reason or gives a recording that writes back to a text it reads again as the
// same recording (so a replayed run's own recording plays the same battle).

#include "tools/korvex-sim/lab/recording.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using korvex_sim::lab::Recording;
using korvex_sim::lab::RecordedEvent;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_replay: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool sameEvent(const RecordedEvent& a, const RecordedEvent& b) {
  return a.frame == b.frame && a.kind == b.kind && a.building == b.building && a.strike.weapon == b.strike.weapon &&
         std::memcmp(&a.strike.point, &b.strike.point, sizeof a.strike.point) == 0 &&
         std::memcmp(&a.strike.damage, &b.strike.damage, sizeof a.strike.damage) == 0 && a.strike.count == b.strike.count;
}

bool same(const Recording& a, const Recording& b) {
  if (a.scenario != b.scenario || a.seed != b.seed || a.frames != b.frames || a.preset != b.preset || a.sets != b.sets ||
      a.events.size() != b.events.size())
    return false;
  for (std::size_t i = 0; i < a.events.size(); ++i)
    if (!sameEvent(a.events[i], b.events[i]))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader promises any bytes through a view: no terminating NUL is there to lean on.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Recording first;
  std::string error;
  if (!korvex_sim::lab::readRecording(text, first, error)) {
    if (error.rfind("line ", 0) != 0)
      fail("a refusal without its line", error);
    return 0;
  }
  const std::string written = korvex_sim::lab::writeRecording(first);
  Recording second;
  if (!korvex_sim::lab::readRecording(written, second, error))
    fail("the written recording is refused", error);
  if (!same(first, second))
    fail("the written recording reads back different", written);
  if (korvex_sim::lab::writeRecording(second) != written)
    fail("writing is not a fixed point", written);
  return 0;
}
