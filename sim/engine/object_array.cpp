#include "sim/engine/declare.h"
#include "sim/engine/hooks.h"
#include "sim/engine/internal.h"

#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace sim::engine {

DeleteListener::~DeleteListener() = default;

namespace {

// Slots come in chunks that are never moved or freed, so readers on other threads can index them
// without a lock while the array grows.
class ObjectArray {
public:
  static constexpr std::int32_t kChunkBits = 16;
  static constexpr std::int32_t kChunkSize = 1 << kChunkBits;
  static constexpr std::int32_t kMaxChunks = 4096;

  ObjectItem* at(std::int32_t index) const {
    if (index < 0 || index >= count_.load(std::memory_order_acquire))
      return nullptr;
    return &chunks_[index >> kChunkBits].load(std::memory_order_acquire)[index & (kChunkSize - 1)];
  }

  std::int32_t count() const { return count_.load(std::memory_order_acquire); }

  // The most recently freed slot first, as the engine does; -1 when the array is full.
  std::int32_t allocate() {
    std::lock_guard guard(lock_);
    if (!free_.empty()) {
      std::int32_t index = free_.back();
      free_.pop_back();
      return index;
    }
    std::int32_t index = count_.load(std::memory_order_relaxed);
    std::int32_t chunk = index >> kChunkBits;
    if (chunk >= kMaxChunks)
      return -1;
    if (chunks_[chunk].load(std::memory_order_relaxed) == nullptr)
      chunks_[chunk].store(new ObjectItem[kChunkSize], std::memory_order_release);
    count_.store(index + 1, std::memory_order_release);
    return index;
  }

  void release(std::int32_t index) {
    std::lock_guard guard(lock_);
    free_.push_back(index);
  }

private:
  std::mutex lock_;
  std::vector<std::int32_t> free_;
  std::atomic<std::int32_t> count_{0};
  std::atomic<ObjectItem*> chunks_[kMaxChunks] = {};
};

struct State {
  ObjectArray array;

  // Objects by name, for path lookup and for keeping names unique within an outer. Taken before
  // the array's own lock, never after it.
  std::shared_mutex hashLock;
  std::unordered_multimap<Name, Object*> byName;

  // Serialises destruction, so an outer and its inner objects are never torn down by two threads at
  // once, and keeps it out of game frames (GameCodeScope holds it). Recursive because a delete
  // listener, or game code inside a frame, may destroy objects of its own.
  std::recursive_mutex destroyLock;

  std::mutex listenersLock;
  std::shared_ptr<const std::vector<DeleteListener*>> listeners = std::make_shared<std::vector<DeleteListener*>>();
  std::atomic<bool> shutDown{false};

  // Classes that other code may still hold objects of are gone only at exit, so the state is too.
};

State& state() {
  static State* s = new State;
  return *s;
}

bool nameTakenLocked(State& s, Name name, const Object* outer, const Object* except = nullptr) {
  auto [first, last] = s.byName.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second->outerPrivate == outer && it->second != except)
      return true;
  return false;
}

void eraseFromHashLocked(State& s, const Object* object) {
  auto [first, last] = s.byName.equal_range(object->namePrivate);
  for (auto it = first; it != last; ++it) {
    if (it->second == object) {
      s.byName.erase(it);
      return;
    }
  }
}

// Reserves a slot and the name in one step, so two threads can never take the same name.
bool reserveLocked(State& s, Object* object, Name name, Object* outer) {
  if (nameTakenLocked(s, name, outer))
    return false;
  std::int32_t index = s.array.allocate();
  if (index < 0)
    return false;
  object->internalIndex = index;
  object->namePrivate = name;
  object->outerPrivate = outer;
  s.byName.emplace(name, object);
  if (ObjectItem* outerItem = outer != nullptr ? s.array.at(outer->internalIndex) : nullptr)
    outerItem->innerCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// A freed slot was cleared when it was freed; inner objects made by initialisers may already count.
void publish(State& s, Object* object) {
  s.array.at(object->internalIndex)->object.store(object, std::memory_order_release);
}

void runInitializers(const Class* c, Object* object) {
  if (c == nullptr)
    return;
  runInitializers(c->superClass(), object);
  if (c->initializer != nullptr)
    c->initializer(object);
}

Name uniqueName(State& s, Class* objectClass, Object* outer) {
  std::string base = objectName(objectClass) + "_";
  for (;;) {
    Name name = Name::findOrAdd(base + std::to_string(objectClass->nextNameNumber.fetch_add(1)));
    std::shared_lock guard(s.hashLock);
    if (!nameTakenLocked(s, name, outer))
      return name;
  }
}

Object* transientPackage() {
  static Object* package = findOrCreatePackage("/Engine/Transient");
  return package;
}

bool isPackage(const Object* object) { return object->classPrivate == packageClass(); }

void appendPath(const Object* object, std::string& out) {
  if (const Object* outer = object->outerPrivate) {
    appendPath(outer, out);
    // An object directly inside an asset is a subobject (':'); anything else nests with '.'.
    bool subobject = !isPackage(outer) && outer->outerPrivate != nullptr && isPackage(outer->outerPrivate);
    out += subobject ? ':' : '.';
  }
  out += object->namePrivate.toString();
}

char foldPathChar(char c) { return c == ':' ? '.' : detail::foldCase(c); }

// Paths are made of names, so they match as names do: case ignored; ':' and '.' both separate.
bool samePath(std::string_view a, std::string_view b) { return detail::equalFolded(a, b, foldPathChar); }

void notifyDeleted(State& s, const Object* object, std::int32_t index) {
  std::shared_ptr<const std::vector<DeleteListener*>> listeners;
  {
    std::lock_guard guard(s.listenersLock);
    listeners = s.listeners;
  }
  for (DeleteListener* listener : *listeners)
    listener->NotifyUObjectDeleted(object, index);
}

// Marks the object and everything inside it unreachable and lists them inner ones first. Objects
// another pass already claimed are left to it.
class Doomed {
public:
  explicit Doomed(State& s) : s_(s) {}

  void add(Object* object) {
    ObjectItem* item = s_.array.at(object->internalIndex);
    if (item == nullptr || item->object.load(std::memory_order_acquire) != object)
      return;
    if ((item->flags.fetch_or(ObjectItem_Unreachable) & ObjectItem_Unreachable) != 0)
      return;
    if (item->innerCount.load(std::memory_order_relaxed) > 0) {
      indexInners();
      auto [first, last] = inners_.equal_range(object);
      std::vector<Object*> inside;
      for (auto it = first; it != last; ++it)
        inside.push_back(it->second);
      for (Object* inner : inside)
        if (!detail::isEngineOwned(inner))
          add(inner);
    }
    order_.push_back(object);
  }

  const std::vector<Object*>& order() const { return order_; }

private:
  // One scan of the array per destruction pass, however many outers it tears down.
  void indexInners() {
    if (indexed_)
      return;
    indexed_ = true;
    forEachObjectInRange(0, s_.array.count(), [&](Object* o, std::int32_t) {
      if (o->outerPrivate != nullptr)
        inners_.emplace(o->outerPrivate, o);
    });
  }

  State& s_;
  bool indexed_ = false;
  std::unordered_multimap<const Object*, Object*> inners_;
  std::vector<Object*> order_;
};

// Whoever still reads a deleted object reads garbage that crashes, not stale values that happen to
// work: a null interface table and a class pointer no allocator hands out. The address sanitizer
// reports any read of the freed block on top of that.
void poison(Object* object) {
  // The block's own size: its class may have been altered since the object was made.
#ifdef _WIN32
  const std::size_t size = ::_aligned_msize(object, 16, 0);
#else
  const std::size_t size = ::malloc_usable_size(object);
#endif
  std::memset(static_cast<void*>(object), 0xDD, size);
  object->interfaceTable = nullptr;
}

void finishDestroy(State& s, Object* object) {
  std::int32_t index = object->internalIndex;
  ObjectItem* item = s.array.at(index);
  // Listeners hear of it while the slot still holds the object: the slot is not reusable yet.
  notifyDeleted(s, object, index);
  {
    std::unique_lock guard(s.hashLock);
    eraseFromHashLocked(s, object);
    if (ObjectItem* outerItem = object->outerPrivate != nullptr ? s.array.at(object->outerPrivate->internalIndex) : nullptr)
      outerItem->innerCount.fetch_sub(1, std::memory_order_relaxed);
  }
  item->object.store(nullptr, std::memory_order_release);
  item->flags.store(0, std::memory_order_relaxed);
  item->innerCount.store(0, std::memory_order_relaxed);
  s.array.release(index);
  poison(object);
  std::free(object);
}

} // namespace

namespace detail {

bool registerEngineObject(Object* object, Class* objectClass, Name name, Object* outer, std::uint32_t flags) {
  State& s = state();
  object->interfaceTable = objectClass != nullptr && objectClass->interfaceTable != nullptr
                               ? objectClass->interfaceTable
                               : defaultInterfaceTable();
  object->flags = flags;
  object->classPrivate = objectClass;
  {
    std::unique_lock guard(s.hashLock);
    if (!reserveLocked(s, object, name, outer))
      return false;
  }
  publish(s, object);
  return true;
}

Object* constructUnhooked(Class* objectClass, Object* outer, Name name, std::uint32_t flags) {
  State& s = state();
  std::size_t size = (static_cast<std::size_t>(objectClass->propertiesSize) + 15) & ~std::size_t{15};
  void* block = std::aligned_alloc(16, size);
  if (block == nullptr)
    return nullptr;
  std::memset(block, 0, size);
  auto* object = static_cast<Object*>(block);
  object->interfaceTable = objectClass->interfaceTable;
  object->flags = flags;
  object->classPrivate = objectClass;
  {
    std::unique_lock guard(s.hashLock);
    if (!reserveLocked(s, object, name, outer)) {
      std::free(object);
      return nullptr;
    }
  }
  // Visible to lookups by name from here on, as in the engine; in the array once initialised.
  runInitializers(objectClass, object);
  publish(s, object);
  return object;
}

} // namespace detail

Object* constructObject(Class* objectClass, Object* outer, std::string_view name, std::uint32_t flags) {
  // Reflection objects and packages come from declarations and findOrCreatePackage only.
  if (objectClass == nullptr || detail::isEngineOwnedClass(objectClass))
    return nullptr;
  State& s = state();
  if (outer == nullptr)
    outer = transientPackage();
  Name objectName = name.empty() ? uniqueName(s, objectClass, outer) : Name::findOrAdd(name);
  Object* object = detail::constructUnhooked(objectClass, outer, objectName, flags);
  if (object == nullptr)
    return nullptr;
  return runConstructCallbacks(ConstructParams{objectClass, outer, objectName, flags}, object);
}

Object* findOrCreatePackage(std::string_view path) {
  if (path.empty())
    return nullptr;
  Name name = Name::findOrAdd(path);
  State& s = state();
  auto* package = new Object{};
  if (detail::registerEngineObject(package, packageClass(), name, nullptr, RF_Public))
    return package;
  delete package;
  std::shared_lock guard(s.hashLock);
  auto [first, last] = s.byName.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second->outerPrivate == nullptr)
      return it->second;
  return nullptr;
}

bool destroyObject(Object* object) {
  if (object == nullptr || detail::isEngineOwned(object))
    return false;
  State& s = state();
  std::lock_guard guard(s.destroyLock);
  Doomed doomed(s);
  doomed.add(object);
  for (Object* o : doomed.order())
    finishDestroy(s, o);
  return !doomed.order().empty();
}

GameCodeScope::GameCodeScope() { state().destroyLock.lock(); }
GameCodeScope::~GameCodeScope() { state().destroyLock.unlock(); }

void markPendingKill(Object* object) {
  ObjectItem* item = objectItemOf(object);
  if (item != nullptr && item->object.load(std::memory_order_acquire) == object)
    item->flags.fetch_or(ObjectItem_PendingKill);
}

bool isPendingKill(const Object* object) {
  const ObjectItem* item = objectItemOf(object);
  return item != nullptr && (item->flags.load() & ObjectItem_PendingKill) != 0;
}

int collectGarbage() {
  State& s = state();
  std::lock_guard guard(s.destroyLock);
  std::vector<Object*> marked;
  forEachObjectInRange(0, s.array.count(), [&](Object* o, std::int32_t i) {
    if ((s.array.at(i)->flags.load() & ObjectItem_PendingKill) != 0 && !detail::isEngineOwned(o))
      marked.push_back(o);
  });
  Doomed doomed(s);
  for (Object* o : marked)
    doomed.add(o);
  for (Object* o : doomed.order())
    finishDestroy(s, o);
  return static_cast<int>(doomed.order().size());
}

bool renameObject(Object* object, std::string_view newName, Object* newOuter) {
  if (object == nullptr || newName.empty())
    return false;
  State& s = state();
  Name name = Name::findOrAdd(newName);
  Object* outer = newOuter != nullptr ? newOuter : object->outerPrivate;
  std::unique_lock guard(s.hashLock);
  if (nameTakenLocked(s, name, outer, object))
    return false;
  eraseFromHashLocked(s, object);
  if (outer != object->outerPrivate) {
    if (ObjectItem* item = object->outerPrivate != nullptr ? s.array.at(object->outerPrivate->internalIndex) : nullptr)
      item->innerCount.fetch_sub(1, std::memory_order_relaxed);
    if (ObjectItem* item = s.array.at(outer->internalIndex))
      item->innerCount.fetch_add(1, std::memory_order_relaxed);
  }
  object->namePrivate = name;
  object->outerPrivate = outer;
  s.byName.emplace(name, object);
  return true;
}

Object* findObject(std::string_view path, const Class* filter) {
  std::size_t cut = path.find_last_of(".:");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  Name name = Name::find(last);
  if (name.isNone())
    return nullptr;
  State& s = state();
  std::shared_lock guard(s.hashLock);
  auto [first, end] = s.byName.equal_range(name);
  for (auto it = first; it != end; ++it) {
    Object* candidate = it->second;
    if (filter != nullptr && !isA(candidate, filter))
      continue;
    if (samePath(pathName(candidate), path))
      return candidate;
  }
  return nullptr;
}

std::string objectName(const Object* object) {
  return object == nullptr ? std::string("None") : object->namePrivate.toString();
}

std::string pathName(const Object* object) {
  if (object == nullptr)
    return "None";
  std::string out;
  appendPath(object, out);
  return out;
}

std::string fullName(const Object* object) {
  if (object == nullptr)
    return "None";
  return objectName(object->classPrivate) + " " + pathName(object);
}

bool isA(const Object* object, const Struct* type) {
  return object != nullptr && object->classPrivate != nullptr && object->classPrivate->isChildOf(type);
}

std::int32_t numElements() { return state().array.count(); }

ObjectItem* objectItemAt(std::int32_t index) { return state().array.at(index); }

ObjectItem* objectItemOf(const Object* object) {
  return object == nullptr ? nullptr : state().array.at(object->internalIndex);
}

bool isValid(const ObjectItem* item, bool evenIfPendingKill) {
  if (item == nullptr || item->object.load(std::memory_order_acquire) == nullptr)
    return false;
  std::int32_t flags = item->flags.load(std::memory_order_acquire);
  if ((flags & ObjectItem_Unreachable) != 0)
    return false;
  return evenIfPendingKill || (flags & ObjectItem_PendingKill) == 0;
}

void addDeleteListener(DeleteListener* listener) {
  if (listener == nullptr)
    return;
  State& s = state();
  std::lock_guard guard(s.listenersLock);
  auto next = std::make_shared<std::vector<DeleteListener*>>(*s.listeners);
  for (DeleteListener* l : *next)
    if (l == listener)
      return;
  next->push_back(listener);
  s.listeners = std::move(next);
}

void removeDeleteListener(DeleteListener* listener) {
  State& s = state();
  std::lock_guard guard(s.listenersLock);
  auto next = std::make_shared<std::vector<DeleteListener*>>(*s.listeners);
  std::erase(*next, listener);
  s.listeners = std::move(next);
}

void shutdownObjectArray() {
  State& s = state();
  if (s.shutDown.exchange(true))
    return;
  std::shared_ptr<const std::vector<DeleteListener*>> listeners;
  {
    std::lock_guard guard(s.listenersLock);
    listeners = s.listeners;
  }
  for (DeleteListener* listener : *listeners)
    listener->OnUObjectArrayShutdown();
}

} // namespace sim::engine
