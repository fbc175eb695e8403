/*
 * Interns names as an index into a case-insensitive text table plus a number split off a trailing
 * "_N" suffix. split decides the base and number, NameTable stores each base text once behind a
 * shared_mutex, and Name::findOrAdd, find and toString map between text and (index, number)
 * through the process-wide table. The first spelling added is the one stored, so later lookups in
 * another case return that spelling.
 */
#include "sim/engine/name.h"

#include "sim/engine/internal.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace sim::engine {

namespace {

using detail::foldCase;

// Case-insensitive hashing and equality over string views, so lookups never build a folded copy.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    // Uses FNV-1a over the case-folded bytes, so texts that FoldedEqual calls equal also hash the
    // same.
    std::size_t h = 1469598103934665603ull;
    for (char c : s)
      h = (h ^ static_cast<unsigned char>(foldCase(c))) * 1099511628211ull;
    return h;
  }
};

struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return detail::equalFolded(a, b, foldCase);
  }
};

struct SplitText {
  std::string_view base;
  std::uint32_t number = 0;
};

// "Foo_12" -> ("Foo", 13). Leading zeros, an empty base or a value beyond int32 keep the text whole,
// because the number could not give the same text back.
SplitText split(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9')
    ++digits;
  // Keeps the text whole when it has no digits, more than 10 digits, no '_' before them, or
  // nothing before the '_'; so "Foo_" and "_12" stay as they are.
  if (digits == 0 || digits > 10 || digits + 1 >= text.size() || text[text.size() - 1 - digits] != '_')
    return {text, 0};
  std::string_view tail = text.substr(text.size() - digits);
  if (tail.size() > 1 && tail[0] == '0')
    return {text, 0};
  std::uint64_t value = 0;
  std::from_chars(tail.data(), tail.data() + tail.size(), value);
  // This limit keeps value + 1 within int32, so "Foo_2147483647" stays whole.
  if (value >= 0x7FFFFFFF)
    return {text, 0};
  // Stores the number plus one so that 0 means no suffix: "Foo_0" gives ("Foo", 1) and "Foo" gives
  // ("Foo", 0).
  return {text.substr(0, text.size() - digits - 1), static_cast<std::uint32_t>(value + 1)};
}

class NameTable {
public:
  // "None" is added first, so it sits at index 0.
  NameTable() { addLocked("None"); }

  std::uint32_t find(std::string_view base) {
    std::shared_lock guard(lock_);
    auto it = index_.find(base);
    return it == index_.end() ? kMissing : it->second;
  }

  std::uint32_t findOrAdd(std::string_view base) {
    if (std::uint32_t found = find(base); found != kMissing)
      return found;
    std::unique_lock guard(lock_);
    // Searches again under the exclusive lock, since another thread may have added the base
    // between the two locks.
    auto it = index_.find(base);
    return it != index_.end() ? it->second : addLocked(base);
  }

  std::string text(std::uint32_t index) {
    std::shared_lock guard(lock_);
    // An index past the table yields "<bad name>" instead of reading out of range.
    return index < texts_.size() ? *texts_[index] : std::string("<bad name>");
  }

  std::size_t size() {
    std::shared_lock guard(lock_);
    return texts_.size();
  }

  static constexpr std::uint32_t kMissing = 0xFFFFFFFF;

private:
  std::uint32_t addLocked(std::string_view base) {
    auto index = static_cast<std::uint32_t>(texts_.size());
    // The map's keys view the stored texts, which must therefore never move.
    texts_.push_back(std::make_unique<std::string>(base));
    index_.emplace(std::string_view(*texts_.back()), index);
    return index;
  }

  std::shared_mutex lock_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::unordered_map<std::string_view, std::uint32_t, FoldedHash, FoldedEqual> index_;
};

NameTable& table() {
  static NameTable* t = new NameTable; // never destroyed: names may be used by other statics at exit
  return *t;
}

} // namespace

Name Name::findOrAdd(std::string_view text) {
  if (text.empty())
    return {};
  SplitText s = split(text);
  return Name{table().findOrAdd(s.base), s.number};
}

// Unlike findOrAdd, this never adds: an unknown base gives the empty Name.
Name Name::find(std::string_view text) {
  if (text.empty())
    return {};
  SplitText s = split(text);
  std::uint32_t index = table().find(s.base);
  return index == NameTable::kMissing ? Name{} : Name{index, s.number};
}

std::string Name::toString() const {
  std::string out = table().text(comparisonIndex);
  // Undoes split's +1, so number 13 prints as "_12".
  if (number != 0)
    out += "_" + std::to_string(number - 1);
  return out;
}

std::size_t nameTableSize() { return table().size(); }

} // namespace sim::engine
