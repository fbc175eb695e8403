/*
 * Tests dispatch through the simulated engine's host layer. processEvent runs a function's native
 * code and then each post callback in registration order, and refuses calls with a null or
 * mismatched object, function or parameter block. Callbacks may call back in, construction
 * callbacks run on the constructing thread and can replace the result, and many threads can
 * construct and call at once. All callbacks record into one mutex-guarded Journal. SetUp drains
 * the journal, so each test reads only its own entries.
 */
#include "tests/engine/engine_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace enginetest {
namespace {

using se::PropertyKind;

// Hook registrations last for the process, so the callbacks are registered once and write into this
// journal; each test clears it and reads what its own calls left there.
struct Entry {
  // For "construct" entries, `function` holds the class and `params` holds the outer, as set in
  // onConstructed.
  std::string who = {}; // "native", "post1", "post2", "post3", "construct", "gamestate1", ...
  const void* object = nullptr;
  const void* function = nullptr;
  const void* params = nullptr;
  std::int32_t result = -1; // the function's return value as the callback saw it
  std::thread::id thread = {};
};

struct Journal {
  std::mutex lock;
  std::vector<Entry> entries;
  // Off by default, so objects built in SetUp or by other tests do not flood the journal.
  std::atomic<bool> recordConstruction{false};

  void add(Entry e) {
    e.thread = std::this_thread::get_id();
    std::lock_guard guard(lock);
    entries.push_back(std::move(e));
  }
  // Moves the entries out, draining the journal for the caller.
  std::vector<Entry> take() {
    std::lock_guard guard(lock);
    return std::move(entries);
  }
};

Journal& journal() {
  static Journal j;
  return j;
}

// The tag of each callback travels as its user pointer.
const char* const kPostTags[] = {"post1", "post2", "post3"};
const char* const kStateTags[] = {"gamestate1", "gamestate2"};

void onProcessEvent(void* user, host::Object* hostContext, host::Function* hostFunction, void* params) {
  se::Object* context = toSim(hostContext);
  se::Function* function = toSim(hostFunction);
  std::int32_t result = -1;
  // The int32 result is read from the parameter block at the function's return-value offset. It
  // stays -1 when the function returns nothing or has no block.
  if (function->returnValue != nullptr && params != nullptr)
    std::memcpy(&result, static_cast<char*>(params) + function->returnValueOffset, 4);
  journal().add({static_cast<const char*>(user), context, function, params, result});
}

host::Object* onConstructed(void* user, const host::ConstructParams& hostParams, host::Object* object) {
  const auto& params = reinterpret_cast<const se::ConstructParams&>(hostParams);
  if (journal().recordConstruction.load())
    journal().add({static_cast<const char*>(user), toSim(object), params.objectClass, params.outer});
  return object;
}

void onGameState(void* user, host::Object* gameMode) {
  journal().add({static_cast<const char*>(user), toSim(gameMode)});
}

void registerHooksOnce() {
  // The static initialiser runs the registrations once per process, even if several fixtures call
  // this.
  static bool done = [] {
    for (const char* tag : kPostTags)
      EXPECT_TRUE(host::registerProcessEventPostCallback(&onProcessEvent, const_cast<char*>(tag)));
    EXPECT_TRUE(host::registerStaticConstructObjectPostCallback(&onConstructed, const_cast<char*>("construct")));
    for (const char* tag : kStateTags)
      EXPECT_TRUE(host::registerInitGameStatePostCallback(&onGameState, const_cast<char*>(tag)));
    return true;
  }();
  (void)done;
}

// Doubles "Amount" into "ReturnValue".
void doubleAmount(se::Object* context, void* params) {
  auto* block = static_cast<std::int32_t*>(params);
  // The block is {Amount, ReturnValue}, so 21 becomes 42.
  block[1] = block[0] * 2;
  journal().add({"native", context, nullptr, params, block[1]});
}

class EngineCalls : public ::testing::Test {
protected:
  void SetUp() override {
    registerHooksOnce();
    package = uniquePackage("Calls");
    actor = declare({.package = package, .name = "Actor",
                     .functions = {{.name = "Double", .native = &doubleAmount,
                                    .params = {{.name = "Amount", .kind = PropertyKind::Int},
                                               {.name = "ReturnValue", .kind = PropertyKind::Int}}},
                                   {.name = "ReceiveTick", .params = {{.name = "DeltaSeconds", .kind = PropertyKind::Float}}},
                                   {.name = "Ping"}}});
    doubler = actor->findFunction("Double");
    object = se::constructObject(actor, se::findOrCreatePackage(package));
    // Drops whatever earlier tests or this setup left in the journal.
    journal().take();
  }

  std::vector<std::string> order(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries)
      out.push_back(e.who);
    return out;
  }

  std::string package;
  se::Class* actor = nullptr;
  se::Function* doubler = nullptr;
  se::Object* object = nullptr;
};

TEST_F(EngineCalls, ProcessEventRunsTheNativeCodeThenEachPostCallbackInOrder) {
  std::int32_t block[2] = {21, 0};
  EXPECT_TRUE(host::processEvent(toHost(object), toHost(doubler), block));
  EXPECT_EQ(block[1], 42) << "the result stays in the block";

  std::vector<Entry> seen = journal().take();
  ASSERT_EQ(order(seen), (std::vector<std::string>{"native", "post1", "post2", "post3"}));
  for (const Entry& e : seen) {
    EXPECT_EQ(e.object, object);
    EXPECT_EQ(e.params, block);
    EXPECT_EQ(e.result, 42) << e.who << " sees the function's result";
    EXPECT_EQ(e.thread, std::this_thread::get_id());
  }
  // Index 0 is the native entry, which records no function.
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].function, doubler);
}

TEST_F(EngineCalls, EventWithoutNativeCodeStillReachesTheCallbacks) {
  float delta = 0.016f;
  EXPECT_TRUE(host::processEvent(toHost(object), toHost(actor->findFunction("ReceiveTick")), &delta));
  // Ping has no parameters, so a null block is accepted here, while Double with a null block is
  // refused in the next test.
  EXPECT_TRUE(host::processEvent(toHost(object), toHost(actor->findFunction("Ping")), nullptr));
  EXPECT_EQ(order(journal().take()), (std::vector<std::string>{"post1", "post2", "post3", "post1", "post2", "post3"}));
}

TEST_F(EngineCalls, CallsThatWouldMisuseMemoryAreRefusedAndNobodyIsTold) {
  // A class of a different size, so `stranger` is an object that Double does not belong to.
  se::Class* other = declare({.package = package, .name = "Other", .size = 48});
  se::Object* stranger = se::constructObject(other, se::findOrCreatePackage(package));
  std::int32_t block[2] = {1, 0};
  struct Case {
    const char* what;
    se::Object* object;
    se::Function* function;
    void* params;
  };
  const Case cases[] = {
      {"no object", nullptr, doubler, block},
      {"no function", object, nullptr, block},
      {"object of another class", stranger, doubler, block},
      {"no parameter block", object, doubler, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(host::processEvent(toHost(c.object), toHost(c.function), c.params)) << c.what;
  // Refused calls reach neither the native code nor any callback, and they leave the result slot
  // untouched.
  EXPECT_TRUE(journal().take().empty());
  EXPECT_EQ(block[1], 0);
}

// The mod's frame calls engine functions from inside its post-callback; those calls come back
// through the callbacks while the outer dispatch is still running.
TEST_F(EngineCalls, CallbackMayCallProcessEventAgain) {
  // Statics, because a capture-less lambda is registered as a plain function pointer. `inner` is
  // cleared at the end so the registration, which outlives the test, stops calling back on later
  // Ping calls.
  static se::Function* inner = nullptr;
  static se::Object* target = nullptr;
  inner = doubler;
  target = object;
  static const bool registered = host::registerProcessEventPostCallback(
      [](void*, host::Object*, host::Function* function, void*) {
        if (function != nullptr && host::objectNameText(function) == "Ping" && inner != nullptr) {
          std::int32_t block[2] = {5, 0};
          host::processEvent(toHost(target), toHost(inner), block);
        }
      },
      nullptr);
  ASSERT_TRUE(registered);
  EXPECT_TRUE(host::processEvent(toHost(object), toHost(actor->findFunction("Ping")), nullptr));
  // The fourth callback runs after post1-post3 for Ping and calls Double, whose dispatch then
  // records native and post1-post3 again before the outer call returns.
  EXPECT_EQ(order(journal().take()),
            (std::vector<std::string>{"post1", "post2", "post3", "native", "post1", "post2", "post3"}));
  inner = nullptr;
}

TEST_F(EngineCalls, ConstructCallbacksRunOnTheConstructingThread) {
  journal().recordConstruction = true;
  se::Object* made = nullptr;
  std::thread::id maker;
  std::thread t([&] {
    maker = std::this_thread::get_id();
    // Construction happens on another thread to show the callback runs there and not on the test
    // thread.
    made = se::constructObject(actor, se::findOrCreatePackage(package), "FromAnotherThread");
  });
  t.join();
  journal().recordConstruction = false;

  std::vector<Entry> seen = journal().take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].object, made);
  EXPECT_EQ(seen[0].function, actor) << "the class it was constructed with";
  EXPECT_EQ(seen[0].params, se::findOrCreatePackage(package)) << "the outer";
  EXPECT_EQ(seen[0].thread, maker);
}

// Whatever the last callback returns is what the constructor's caller gets.
TEST_F(EngineCalls, ConstructionHandsOnTheCallbacksResult) {
  // Atomic, because this callback now runs for every construction on any thread, including the
  // many-thread test.
  static std::atomic<se::Class*> swapFor{nullptr};
  static se::Object* replacement = nullptr;
  static const bool registered = host::registerStaticConstructObjectPostCallback(
      [](void*, const host::ConstructParams& hostParams, host::Object* object) {
        const auto& params = reinterpret_cast<const se::ConstructParams&>(hostParams);
        return params.objectClass == swapFor.load() ? toHost(replacement) : object;
      },
      nullptr);
  ASSERT_TRUE(registered);
  se::Class* swapped = declare({.package = package, .name = "Swapped"});
  replacement = object;
  swapFor = swapped;
  // Only the class in `swapFor` is swapped; other constructions return their own new object.
  // `swapFor` is cleared afterwards for the same reason.
  EXPECT_EQ(se::constructObject(swapped, nullptr), object);
  EXPECT_NE(se::constructObject(actor, nullptr), object);
  swapFor = nullptr;
}

TEST_F(EngineCalls, ManyThreadsConstructAndCallAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  journal().recordConstruction = true;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> ids(kThreads);
  std::atomic<int> wrongResults{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = std::this_thread::get_id();
      for (int i = 0; i < kEach; ++i) {
        se::Object* o = se::constructObject(actor, nullptr);
        std::int32_t block[2] = {i, 0};
        if (!host::processEvent(toHost(o), toHost(doubler), block) || block[1] != 2 * i)
          ++wrongResults;
        // Objects are only marked here, and the collection runs after every worker has joined.
        se::markPendingKill(o);
      }
    });
  }
  // A registration while the others dispatch: seen from the next call on, never half-made.
  static std::atomic<int> lateCalls{0};
  // This registration happens while the workers may already be dispatching. It can catch at most
  // every worker call, as checked at 662.
  static const bool lateRegistered =
      host::registerProcessEventPostCallback([](void*, host::Object*, host::Function*, void*) { ++lateCalls; }, nullptr);
  EXPECT_TRUE(lateRegistered);
  for (auto& th : threads)
    th.join();
  journal().recordConstruction = false;
  se::collectGarbage();

  EXPECT_EQ(wrongResults.load(), 0);
  std::map<std::string, int> counts;
  for (const Entry& e : journal().take()) {
    ++counts[e.who];
    // Every journal entry must come from a worker thread, since recording was switched on only
    // around them.
    EXPECT_NE(std::find(ids.begin(), ids.end(), e.thread), ids.end());
  }
  EXPECT_EQ(counts["construct"], kThreads * kEach);
  EXPECT_EQ(counts["native"], kThreads * kEach);
  EXPECT_EQ(counts["post3"], kThreads * kEach);

  int lateBefore = lateCalls.load();
  EXPECT_LE(lateBefore, kThreads * kEach);
  std::int32_t block[2] = {1, 0};
  EXPECT_TRUE(host::processEvent(toHost(object), toHost(doubler), block));
  // One more call on this thread must reach the late callback exactly once.
  EXPECT_EQ(lateCalls.load(), lateBefore + 1);
}

TEST_F(EngineCalls, GameStateInitialisationRunsItsCallbacksInOrder) {
  // Both game-state callbacks receive the object, in the order they were registered.
  se::initGameState(object);
  std::vector<Entry> seen = journal().take();
  ASSERT_EQ(order(seen), (std::vector<std::string>{"gamestate1", "gamestate2"}));
  EXPECT_EQ(seen[0].object, object);
}

} // namespace
} // namespace enginetest
