/*
 * Saves presented frames of a swap chain as PNG files on a background thread. attach installs a
 * present listener that queues every everyNth-th frame, dropping frames while four wait. The
 * writer thread takes them one at a time, writes them outside the lock, and counts successes or
 * keeps the error. finish detaches and waits until nothing is queued or being written. The
 * destructor finishes first, then stops and joins the writer.
 */
#include "sim/graphics/frame_recorder.h"

#include "sim/graphics/swap_chain.h"

#include <cstdio>

namespace sim::graphics {

namespace {
// Frames waiting for the writer; more would only hold memory the game may need.
constexpr std::size_t kMaxQueued = 4;
} // namespace

FrameRecorder::FrameRecorder(std::filesystem::path directory, unsigned everyNth)
    : directory_(std::move(directory)), everyNth_(everyNth == 0 ? 1 : everyNth) {
  writer_ = std::thread([this] { writerLoop(); });
}

FrameRecorder::~FrameRecorder() {
  // Finishing before setting stopping_ makes sure every queued frame is written before the writer
  // exits.
  finish();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

bool FrameRecorder::attach(SwapChain* swapChain) {
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec || swapChain == nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    lastError_ = ec ? "cannot create " + directory_.string() + ": " + ec.message() : "no swap chain";
    return false;
  }
  // A second attach first drops the earlier listener and its reference.
  detach();
  // Held until detach, so a swap chain its owner released meanwhile is still there to detach from.
  swapChain->AddRef();
  attached_ = swapChain;
  set_present_listener(swapChain, [this](const Image& frame, std::uint64_t index) {
    // With everyNth 3, presents 0, 3, 6 and so on are kept.
    if (index % everyNth_ != 0)
      return;
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.size() >= kMaxQueued) {
      ++dropped_;
      return;
    }
    queue_.emplace_back(index, frame);
    changed_.notify_all();
  });
  return true;
}

void FrameRecorder::detach() {
  if (attached_ == nullptr)
    return;
  set_present_listener(attached_, nullptr);
  attached_->Release();
  attached_ = nullptr;
}

std::uint64_t FrameRecorder::finish() {
  detach();
  std::unique_lock<std::mutex> lock(lock_);
  // writing_ is checked too, because the writer pops a frame before writing it.
  changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
  return written_;
}

std::uint64_t FrameRecorder::framesWritten() const {
  std::lock_guard<std::mutex> guard(lock_);
  return written_;
}

std::uint64_t FrameRecorder::framesDropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

std::string FrameRecorder::lastError() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastError_;
}

std::filesystem::path FrameRecorder::pathOf(std::uint64_t presentIndex) const {
  char name[40];
  std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(presentIndex));
  return directory_ / name;
}

void FrameRecorder::writerLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty())
      return; // stopping, and everything queued is written
    auto [index, frame] = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    // The lock is released during the write, so presents can keep queuing frames meanwhile.
    lock.unlock();
    std::string error;
    const bool ok = write_png(pathOf(index), frame, &error);
    lock.lock();
    writing_ = false;
    if (ok)
      ++written_;
    else
      lastError_ = error;
    // Wakes finish, which waits for the queue to empty and the write to end.
    changed_.notify_all();
  }
}

} // namespace sim::graphics
