#pragma once
// Helpers for the engine tests. The engine is one per process and its declarations and hook
// registrations last for the process, so every test declares into a package of its own.

#include "mod/host/engine_sim.h"
#include "sim/engine/declare.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

namespace se = ::sim::engine;
namespace host = ::rubble::host;
using Name = host::Name;
using host::toHost;
using host::toSim;

inline std::string uniquePackage(std::string_view stem) {
  static std::atomic<int> next{0};
  return "/Script/" + std::string(stem) + "Pkg" + std::to_string(next.fetch_add(1)) + "x";
}

// Declares a class or fails the test at once, with the engine's reason.
inline se::Class* declare(const se::ClassDecl& decl) {
  std::string why;
  se::Class* c = se::declareClass(decl, &why);
  if (c == nullptr)
    throw std::runtime_error("declaration refused: " + why);
  return c;
}

// What a delete listener saw at each notification.
struct Deletion {
  const se::Object* object = nullptr;
  std::int32_t index = -1;
  std::thread::id thread;
  bool slotStillHeldObject = false; // the slot was not reused (nor emptied) yet
  bool validEvenIfPendingKill = true;
};

class RecordingListener : public host::DeleteListener {
public:
  void NotifyUObjectDeleted(const host::Object* deleted, std::int32_t index) override {
    const se::Object* object = toSim(deleted);
    const host::ObjectItem* item = host::objectItemAt(index);
    Deletion d{object, index, std::this_thread::get_id(), item != nullptr && toSim(item)->object.load() == object,
               host::isValid(item, true)};
    std::lock_guard guard(lock);
    deletions.push_back(d);
  }
  void OnUObjectArrayShutdown() override { ++shutdowns; }

  std::vector<Deletion> taken() {
    std::lock_guard guard(lock);
    return std::move(deletions);
  }

  std::mutex lock;
  std::vector<Deletion> deletions;
  std::atomic<int> shutdowns{0};
};

} // namespace enginetest
