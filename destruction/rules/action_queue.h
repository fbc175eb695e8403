#pragma once
// The queues through which every destructive effect of the engine passes: damage, structural breaks
// and collapses (actions), and the physics-chunk spawns and bursts they cause (effect requests).
//
// Entries wait in a min-heap until their due time, then move to a ready list that is served
// nearest building (or chunk) first. Game thread only. Once the vectors have grown to the busiest
// frame's size nothing here allocates.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "destruction/rules/box.h"

namespace rubble::destruction {

enum class ActionKind : std::uint8_t { DamageChunk = 0, StructuralBreak = 1, Collapse = 2 };

// Why a chunk was lost; counters and effects follow it.
enum class LossCause : std::uint8_t { GameBreak = 0, BlastSpread = 1, StructuralFailure = 2, ChainReaction = 3 };

// Distance key of work whose distance to the camera is not known.
inline constexpr float kUnknownDistance = 1.0e9f;

struct Action {
  double due = 0.0;        // game seconds; not executed before
  float distance = 0.0f;   // cm; the building's camera distance when queued
  std::int64_t sequence = 0; // stamped by the queue
  ActionKind kind = ActionKind::DamageChunk;
  std::uint64_t building = 0; // the building's object key
  std::int32_t chunk = -1;    // -1 for a collapse
  float damage = 0.0f;        // hit points (damage actions)
  LossCause cause = LossCause::BlastSpread;
  Vec3 origin;                // where the force comes from (cm)
  std::uint8_t chainDepth = 0;
};

// A physics-chunk spawn or a burst for one lost chunk.
struct EffectRequest {
  double due = 0.0;
  float distance = 0.0f; // cm from the camera to the chunk's box centre
  std::int64_t sequence = 0;
  std::uint64_t building = 0;
  std::int32_t chunk = -1;
  LossCause cause = LossCause::GameBreak;
  Vec3 origin;
  float pushScale = 1.0f;
};

template <class Entry>
class DueQueue {
public:
  // Queues an entry and stamps it with the next sequence number (returned). A NaN distance sorts
  // as unknown; a NaN due time counts as due at once, so no entry can wedge the heap.
  std::int64_t push(Entry entry) {
    if (std::isnan(entry.distance)) entry.distance = kUnknownDistance;
    if (std::isnan(entry.due)) entry.due = -HUGE_VAL;
    entry.sequence = nextSequence_++;
    heap_.push_back(entry);
    std::push_heap(heap_.begin(), heap_.end(), laterFirst);
    return entry.sequence;
  }

  // Moves every entry due by `now` into the ready list and orders the list: nearest first, ties by
  // the order they were queued in.
  void collectDue(double now) {
    const std::size_t waitingBefore = ready_.size();
    while (!heap_.empty() && heap_.front().due <= now) {
      std::pop_heap(heap_.begin(), heap_.end(), laterFirst);
      ready_.push_back(heap_.back());
      heap_.pop_back();
    }
    if (ready_.size() == waitingBefore) return;
    // The entries already waiting are in order; with a backlog of thousands after a collapse,
    // sorting only the arrivals and merging them in keeps each frame linear.
    const auto arrivals = ready_.begin() + static_cast<std::ptrdiff_t>(waitingBefore);
    std::sort(arrivals, ready_.end(), nearerFirst);
    merged_.clear();
    merged_.insert(merged_.end(), ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(executed_));
    std::merge(ready_.begin() + static_cast<std::ptrdiff_t>(executed_), arrivals, arrivals, ready_.end(),
               std::back_inserter(merged_), nearerFirst);
    ready_.swap(merged_);
  }

  // Executes ready entries from the front while `allowance` lasts; each one executed takes one from
  // it, whatever its outcome. From the third entry on, `pastDeadline()` is asked first and ends the
  // pass when true, so a slow frame still makes progress but a fast one uses its whole budget.
  // `execute(entry)` gets a copy and may push entries or drop a building's entries (this one's
  // included). Executed entries leave the list; the rest wait for the next pass. Returns the count.
  template <class PastDeadline, class Execute>
  int runReady(int& allowance, PastDeadline&& pastDeadline, Execute&& execute) {
    int ran = 0;
    while (allowance > 0 && executed_ < ready_.size()) {
      if (ran >= 2 && pastDeadline()) break;
      const Entry entry = ready_[executed_++];
      --allowance;
      ++ran;
      execute(entry);
    }
    removeExecuted();
    return ran;
  }

  // Serves ready entries from the front while `allowance` lasts; each entry is consumed, but only
  // one that `serve(entry)` reports as served takes from the allowance. Returns the number consumed.
  template <class Serve>
  int serveReady(int& allowance, Serve&& serve) {
    int consumed = 0;
    while (allowance > 0 && executed_ < ready_.size()) {
      const Entry entry = ready_[executed_++];
      ++consumed;
      if (serve(entry)) --allowance;
    }
    removeExecuted();
    return consumed;
  }

  // Removes ready entries more than `maxLateness` seconds past their due time, keeping the order of
  // the rest; returns how many went (they count as skipped by the budget).
  std::size_t dropStale(double now, double maxLateness) {
    return removeReadyIf([&](const Entry& e) { return now - e.due > maxLateness; });
  }

  // Removes every waiting and ready entry of one building; the order of the rest is unchanged.
  // Returns how many of them had not run yet. Safe while a pass is executing.
  std::size_t dropBuilding(std::uint64_t building) {
    const auto ofBuilding = [building](const Entry& e) { return e.building == building; };
    const auto kept = std::remove_if(heap_.begin(), heap_.end(), ofBuilding);
    std::size_t dropped = static_cast<std::size_t>(heap_.end() - kept);
    heap_.erase(kept, heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), laterFirst);
    return dropped + removeReadyIf(ofBuilding);
  }

  // Empties both lists; the sequence counter keeps counting.
  void clear() {
    heap_.clear();
    ready_.clear();
    merged_.clear();
    executed_ = 0;
  }

  // Entries queued and not yet executed.
  std::size_t pending() const { return heap_.size() + ready_.size() - executed_; }
  std::size_t waiting() const { return heap_.size(); }
  // Ready entries in serving order (those executed in a running pass excluded).
  std::span<const Entry> ready() const { return std::span<const Entry>(ready_).subspan(executed_); }
  // Ready entries already executed in the running pass (0 between passes).
  std::size_t executed() const { return executed_; }

  void reserve(std::size_t n) {
    heap_.reserve(n);
    ready_.reserve(n);
    merged_.reserve(n);
  }

private:
  // Heap order: earliest due on top, ties by sequence. std heaps keep the largest on top, hence
  // "later first" as the comparison.
  static bool laterFirst(const Entry& a, const Entry& b) {
    return a.due > b.due || (a.due == b.due && a.sequence > b.sequence);
  }
  static bool nearerFirst(const Entry& a, const Entry& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.sequence < b.sequence);
  }

  void removeExecuted() {
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(executed_));
    executed_ = 0;
  }

  // Stable removal from the ready list that keeps the executed prefix counted right, so it is safe
  // in the middle of a pass. Returns how many entries not yet executed went.
  template <class Pred>
  std::size_t removeReadyIf(Pred&& pred) {
    std::size_t out = 0;
    std::size_t executedLeft = 0;
    std::size_t removed = 0;
    for (std::size_t i = 0; i < ready_.size(); ++i) {
      if (pred(ready_[i])) {
        if (i >= executed_) ++removed;
        continue;
      }
      if (i < executed_) ++executedLeft;
      ready_[out++] = ready_[i];
    }
    ready_.resize(out);
    executed_ = executedLeft;
    return removed;
  }

  std::vector<Entry> heap_;
  std::vector<Entry> ready_;  // always in serving order
  std::vector<Entry> merged_; // spare list the arrivals are merged into; swapped with ready_
  std::size_t executed_ = 0;
  std::int64_t nextSequence_ = 0;
};

using ActionQueue = DueQueue<Action>;
using EffectQueue = DueQueue<EffectRequest>;

} // namespace rubble::destruction
