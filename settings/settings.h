#pragma once
// The mod's 56 settings: one constant table that describes each of them, and one process-wide
// record of live values that every part of the mod reads.
//
// Values are 32-bit floats whatever their type, written by the menu, the INI loader and presets,
// read without a lock by the game thread and the drawing threads. A reader may see a mix of old and
// new values while a preset is being written; `revision` tells anyone who must react to a change.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rubble {

enum class SettingType : std::uint8_t { Bool = 0, Int = 1, Float = 2, Choice = 3, Key = 4 };

struct SettingDef {
  std::uint16_t index;
  const char* section;
  const char* key;
  SettingType type;
  float defaultValue;
  float minValue;
  float maxValue;
  const char* label;
  const char* tooltip;
};

// Positions in the table and in the record, named by INI key.
enum class SettingId : std::uint16_t {
  Enabled, MenuHotkey, MenuStartVisible, UiScale, Preset, ShowToasts, LogLevel, AutoSave,
  ChunkToughness, MinHitScale, CollapseRule, CollapseThresholdScale, RuinCollapsePercent, DetachDelayScale,
  BlastEnabled, BlastStrength, BlastRadius, BlastShape, BlastFalloff, BlastMinHit, BlastMaxChunks,
  StructureEnabled, CantileverSpan, GroundTolerance, ContactTolerance, CascadeDelay, CascadeJitter,
  ChunkPhysics, ChunkLifetime, MaxChunks, ChunksPerFrame, ChunkImpulse, ChunkSpin, ChunkMaxDistance,
  ChunksBlockSoldiers, CollapseDebrisAmount, CollapseDebrisLifetime, OffscreenCollapseDebris, KeepAllCollapseChunks,
  VoxelBurst, BurstScale, BurstsPerFrame,
  PropToughness, PropKnockback,
  ChainEnabled, ChainRadiusScale, ChainStrength, ChainMaxDepth,
  WorkBudgetMs, ActionsPerFrame, ActiveRadius, AdaptiveBudget, TargetFrameMs,
  HudStats, HudIntegrity, HudRange,
  Count
};

inline constexpr std::size_t kSettingCount = 56;
static_assert(static_cast<std::size_t>(SettingId::Count) == kSettingCount);

// The constant table, in its fixed order (also the order of the INI file and of the menu widgets).
extern const std::array<SettingDef, kSettingCount> settingDefs;

inline const SettingDef& settingDef(SettingId id) { return settingDefs[static_cast<std::size_t>(id)]; }

// Sections other than General and HUD hold the tuning settings, the ones presets rewrite.
bool isTuningSetting(const SettingDef& def);

// The item texts of a Choice setting; empty for any other setting.
std::span<const char* const> choiceItems(std::size_t index);

struct HotkeyChoice {
  int code;
  const char* name;
};
// The 17 keys offered for Key settings, in menu order.
std::span<const HotkeyChoice> hotkeyChoices();
// The display name of a virtual-key code, or none (the menu then shows "VK 0x%02X").
std::optional<std::string_view> keyName(int code);

// The sanitising rule of every write: default for a non-finite value, clamp to the range, 0/1 for
// Bool, rounding (halves away from zero) for Int, Choice and Key.
float sanitizeSettingValue(const SettingDef& def, float x);

class Settings {
public:
  Settings(); // every default, revision 1

  // One plain 32-bit read.
  float value(std::size_t index) const { return values_[index].load(std::memory_order_relaxed); }
  float value(SettingId id) const { return value(static_cast<std::size_t>(id)); }
  // A Bool setting is on at 0.5 or more.
  bool on(SettingId id) const { return value(id) >= 0.5f; }
  // Int, Choice and Key values rounded to nearest, halves away from zero.
  int integer(SettingId id) const;

  // Stores a sanitised value and increments the revision.
  void set(std::size_t index, float x);
  void set(SettingId id, float x) { set(static_cast<std::size_t>(id), x); }
  // Writes every default (General and HUD included); one revision step.
  void resetAll();
  // Sets every tuning setting to its default, then preset n's values; `Preset` = n (0-5).
  void applyPreset(int n);
  // After the menu changed one setting through set(): hand-tuning a tuning value shows "Custom".
  void noteEdited(const SettingDef& def);

  std::uint32_t revision() const { return revision_.load(); }
  void bumpRevision() { revision_.fetch_add(1); }

  // Stores without the revision step; for writers that step once after many values.
  void storeUnversioned(std::size_t index, float x) { values_[index].store(x, std::memory_order_relaxed); }

private:
  std::array<std::atomic<float>, kSettingCount> values_;
  std::atomic<std::uint32_t> revision_{0};
};

// The process-wide record, created with the defaults on first use.
Settings& settings();

} // namespace rubble
