#pragma once
// Writes presented frames of a swap chain as PNG files (frame_000001.png, ... numbered by present),
// every Nth frame, so a person can look at what was on screen. The present only copies the frame;
// a writer thread of the recorder encodes and writes it. When the writer falls behind, frames are
// dropped (and counted) rather than slowing the game down.

#include "sim/graphics/image.h"
#include "sim/sim_api.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace sim::graphics {

struct SwapChain;

class SIM_API FrameRecorder {
public:
  // Creates `directory` when missing. everyNth of 0 counts as 1.
  FrameRecorder(std::filesystem::path directory, unsigned everyNth);
  // Finishes (see finish) and stops the writer.
  ~FrameRecorder();

  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Starts recording the presents of `swapChain` (replacing its present listener), holding a
  // reference to it until detached. False when the directory could not be made.
  bool attach(SwapChain* swapChain);
  void detach();
  // Detaches and returns once every queued frame is written; the frames written in all.
  std::uint64_t finish();

  std::uint64_t framesWritten() const;
  std::uint64_t framesDropped() const;
  // The last write failure, empty when none.
  std::string lastError() const;
  std::filesystem::path pathOf(std::uint64_t presentIndex) const;

private:
  void writerLoop();

  std::filesystem::path directory_;
  unsigned everyNth_;
  SwapChain* attached_ = nullptr;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<std::uint64_t, Image>> queue_;
  bool stopping_ = false;
  bool writing_ = false; // the writer holds a frame outside the queue
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;
  std::string lastError_;
  std::thread writer_;
};

} // namespace sim::graphics
