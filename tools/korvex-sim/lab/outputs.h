#pragma once
// What a lab run leaves: the table on the console, the JSON report, the SVG plot, the pictures.

#include "sim/game/game_loop.h"
#include "tools/korvex-sim/lab/run_result.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace korvex_sim::lab {

// The mod's own account from its "session: " log line: counts, and the figures in ms apart.
void readModSession(std::string_view line, std::vector<Counter>& counts,
                    std::vector<std::pair<std::string, double>>& times);

// The runs side by side, one column each.
void printTable(std::FILE* out, const std::vector<const RunResult*>& runs);

// Everything but the measured times sits outside "times", in a fixed order and format, so two runs
// of the same inputs give the same bytes there.
std::string reportJson(const std::vector<const RunResult*>& runs);

// The first run's work per frame against its budget with its collapses marked (the others' work in
// grey beneath), and the chunks each building lost per run.
std::string plotSvg(const std::vector<const RunResult*>& runs);

// Writes `text` to `path`; false with a reason.
bool writeText(const std::filesystem::path& path, const std::string& text, std::string& error);
// True when `path` can be written (made and removed again when it did not exist); a reason else.
bool checkWritable(const std::filesystem::path& path, const char* option, std::string& error);
// A folder that exists (made when missing) and takes files.
bool checkFolder(const std::filesystem::path& folder, const char* option, std::string& error);

// The game as its camera sees it now, into `folder`/frame_NNNNNN.png. Game thread.
bool writeFramePicture(const sim::game::GameLoop& loop, const std::filesystem::path& folder, std::uint64_t frame,
                       int width, int height, std::string& error);
// Each picture of `left` beside its namesake of `right`, into `out`; the number written.
int writeSideBySide(const std::filesystem::path& left, const std::filesystem::path& right,
                    const std::filesystem::path& out, std::string& error);

// A one-line progress display on a terminal, plain lines otherwise, once a run lasts a while.
class Progress {
public:
  explicit Progress(std::uint64_t frames);
  void update(std::uint64_t frame, double gameSeconds, std::uint64_t chunksBroken, std::uint64_t collapses);
  void finish();

private:
  std::uint64_t frames_;
  bool terminal_;
  double started_;
  double lastShown_ = 0;
  bool shown_ = false;
};

} // namespace korvex_sim::lab
