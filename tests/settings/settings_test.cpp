/*
 * Checks the setting table and the shared settings record. Table and key-name tests use plain TEST
 * and need no fixture. They check that named ids, sections, ranges and choice lists agree with
 * settingDefs, and how key codes map to names. Record tests run under SettingsValues, so each
 * starts from reset values with an empty settings path. These cover how set sanitises and counts
 * revisions, and how resetAll, applyPreset and noteEdited rewrite values. Preset results are
 * compared with an expected table kept in this file, so a moved preset value shows up as a
 * mismatch.
 */
#include "tests/settings/settings_fixture.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>

namespace rubble::test {
namespace {

using SettingsValues = SettingsFixture;

// Non-finite input is not simply clamped. BlastRadius, whose range ends are 1 and 40 by the cases
// below, must give 8 for NaN, +inf and -inf alike.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The named positions must agree with the table, or every reader would read the wrong value.
TEST(SettingTable, NamedPositionsMatchTheKeys) {
#define ROW(name) {SettingId::name, #name}
  // Each row checks that the def found through an id carries the key spelled like that enumerator.
  const std::pair<SettingId, const char*> ids[] = {
      ROW(Enabled), ROW(MenuHotkey), ROW(MenuStartVisible), ROW(UiScale), ROW(Preset), ROW(ShowToasts),
      ROW(LogLevel), ROW(AutoSave), ROW(ChunkToughness), ROW(MinHitScale), ROW(CollapseRule),
      ROW(CollapseThresholdScale), ROW(RuinCollapsePercent), ROW(DetachDelayScale), ROW(BlastEnabled),
      ROW(BlastStrength), ROW(BlastRadius), ROW(BlastShape), ROW(BlastFalloff), ROW(BlastMinHit),
      ROW(BlastMaxChunks), ROW(StructureEnabled), ROW(CantileverSpan), ROW(GroundTolerance),
      ROW(ContactTolerance), ROW(CascadeDelay), ROW(CascadeJitter), ROW(ChunkPhysics), ROW(ChunkLifetime),
      ROW(MaxChunks), ROW(ChunksPerFrame), ROW(ChunkImpulse), ROW(ChunkSpin), ROW(ChunkMaxDistance),
      ROW(ChunksBlockSoldiers), ROW(CollapseDebrisAmount), ROW(CollapseDebrisLifetime),
      ROW(OffscreenCollapseDebris), ROW(KeepAllCollapseChunks), ROW(VoxelBurst), ROW(BurstScale),
      ROW(BurstsPerFrame), ROW(PropToughness), ROW(PropKnockback), ROW(ChainEnabled), ROW(ChainRadiusScale),
      ROW(ChainStrength), ROW(ChainMaxDepth), ROW(WorkBudgetMs), ROW(ActionsPerFrame), ROW(ActiveRadius),
      ROW(AdaptiveBudget), ROW(TargetFrameMs), ROW(HudStats), ROW(HudIntegrity), ROW(HudRange)};
#undef ROW
  // A setting added to the table without a row here stops the test before the loop reads past the
  // end of ids.
  ASSERT_EQ(std::size(ids), kSettingCount);
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    // Later tests use def.index both as a position in settingDefs and as an index into their own
    // vectors, so index must equal position.
    EXPECT_EQ(settingDefs[i].index, i);
    EXPECT_STREQ(settingDef(ids[i].first).key, ids[i].second);
  }
}

TEST(SettingTable, SectionsRunInOrderAndTuningIsTheMiddle) {
  const std::vector<std::string> order = {"General", "Buildings", "Blast",      "Structure",   "Debris",
                                          "Effects", "Props",     "Chain",      "Performance", "HUD"};
  // seen holds one entry per run of equal section names, so a section split into two runs appears
  // twice and fails the comparison with order.
  std::vector<std::string> seen;
  for (const SettingDef& def : settingDefs) {
    if (seen.empty() || seen.back() != def.section)
      seen.push_back(def.section);
    // Tuning covers positions 8 to 52, ChunkToughness through TargetFrameMs in the row list. The
    // eight General settings, Preset among them, and the three HUD settings fall outside.
    EXPECT_EQ(isTuningSetting(def), def.index >= 8 && def.index <= 52) << def.key;
  }
  EXPECT_EQ(seen, order);
}

TEST(SettingTable, DefaultsAndChoiceListsFitTheRanges) {
  for (const SettingDef& def : settingDefs) {
    EXPECT_LE(def.minValue, def.defaultValue) << def.key;
    EXPECT_LE(def.defaultValue, def.maxValue) << def.key;
    // A default that sanitising would change, being off range or off step, fails here.
    EXPECT_EQ(sanitizeSettingValue(def, def.defaultValue), def.defaultValue) << def.key;
    const auto items = choiceItems(def.index);
    if (def.type == SettingType::Choice) {
      EXPECT_EQ(def.minValue, 0) << def.key;
      // A choice setting's range is 0..n-1 over its n items. Preset has Total Annihilation at item
      // 4 and later clamps 9 to 5, so it has six items.
      EXPECT_EQ(items.size(), static_cast<std::size_t>(def.maxValue) + 1) << def.key;
    } else {
      EXPECT_TRUE(items.empty()) << def.key;
    }
  }
  EXPECT_STREQ(choiceItems(at(SettingId::Preset))[4], "Total Annihilation");
  EXPECT_STREQ(choiceItems(at(SettingId::ChunkPhysics))[2], "Structure + blast");
}

TEST(SettingsRecord, StartsWithEveryDefaultAtRevisionOne) {
  const Settings fresh;
  for (const SettingDef& def : settingDefs)
    EXPECT_EQ(fresh.value(def.index), def.defaultValue) << def.key;
  // Every change adds to the revision; a record never changed reads 1.
  EXPECT_EQ(fresh.revision(), 1u);
}

TEST_F(SettingsValues, SetSanitisesEveryType) {
  struct Case {
    SettingId id;
    float in;
    float out;
  };
  // Integer settings round halves away from zero and then clamp. ChainMaxDepth: 2.5 gives 3, 2.49
  // gives 2, 99 gives 6. LogLevel: 3.7 rounds to 4, then clamps to 3; -0.5 rounds to -1, then
  // clamps to 0. Toggles split at 0.5, and MenuHotkey 117.5 gives 118. Float settings keep their
  // value inside the range, e.g. 12.345.
  const Case cases[] = {
      {SettingId::BlastRadius, kNaN, 8},          {SettingId::BlastRadius, kInf, 8},
      {SettingId::BlastRadius, -kInf, 8},         {SettingId::ChainMaxDepth, kNaN, 2},
      {SettingId::ChainMaxDepth, 2.6f, 3},        {SettingId::ChainMaxDepth, 2.5f, 3},
      {SettingId::ChainMaxDepth, 2.49f, 2},       {SettingId::ChainMaxDepth, 99, 6},
      {SettingId::Enabled, 0.5f, 1},              {SettingId::Enabled, 0.49f, 0},
      {SettingId::Enabled, -7, 0},                {SettingId::Enabled, 7, 1},
      {SettingId::BlastRadius, -3, 1},            {SettingId::BlastRadius, 100, 40},
      {SettingId::BlastRadius, 12.345f, 12.345f}, {SettingId::UiScale, 0.59f, 0.6f},
      {SettingId::MenuHotkey, 0x3, 0x08},         {SettingId::MenuHotkey, 117.5f, 118},
      {SettingId::MenuHotkey, 4000, 0xFE},        {SettingId::LogLevel, 3.7f, 3},
      {SettingId::LogLevel, -0.5f, 0},            {SettingId::Preset, 4.5f, 5},
  };
  for (const Case& c : cases) {
    const std::uint32_t before = settings().revision();
    settings().set(c.id, c.in);
    EXPECT_EQ(settings().value(c.id), c.out) << settingDef(c.id).key << " <- " << c.in;
    // One set adds exactly one revision even when the value stays the same, as in ChainMaxDepth
    // going from 3 to 3 in consecutive cases.
    EXPECT_EQ(settings().revision(), before + 1);
  }
}

TEST_F(SettingsValues, ReadersRoundHalvesAwayFromZero) {
  // The readers round the stored float themselves: 2.5 reads as integer 3, 0.5 as on and 0.49 as
  // off.
  settings().storeUnversioned(at(SettingId::ChainMaxDepth), 2.5f);
  EXPECT_EQ(settings().integer(SettingId::ChainMaxDepth), 3);
  settings().storeUnversioned(at(SettingId::Enabled), 0.5f);
  EXPECT_TRUE(settings().on(SettingId::Enabled));
  settings().storeUnversioned(at(SettingId::Enabled), 0.49f);
  EXPECT_FALSE(settings().on(SettingId::Enabled));
}

TEST_F(SettingsValues, ResetAllRestoresGeneralHudAndTuningInOneStep) {
  // Every value is moved off its default first, so a setting resetAll skipped would still show.
  // The whole reset must count as one revision.
  scrambleAll(settings());
  const std::uint32_t before = settings().revision();
  settings().resetAll();
  for (const SettingDef& def : settingDefs)
    EXPECT_EQ(settings().value(def.index), def.defaultValue) << def.key;
  EXPECT_EQ(settings().revision(), before + 1);
}

// The preset columns, written out independently of the implementation; "-" (nullopt) keeps the default.
struct PresetColumn {
  const char* key;
  // Cell i holds the value for preset i + 1; preset 0 is Custom and has no column.
  std::optional<float> values[5]; // Vanilla+, Realistic, Cinematic, Total Annihilation, Performance
};
// _ is the empty optional, so a blank cell means the setting takes its default.
const std::optional<float> _;
const PresetColumn kPresetTable[] = {
    {"ChunkToughness", {_, _, 0.8f, 0.35f, _}},
    {"MinHitScale", {_, _, 0.5f, 0, _}},
    {"CollapseRule", {0, _, 2, 0, 0}},
    {"RuinCollapsePercent", {_, _, 75, _, _}},
    {"BlastStrength", {0.3f, _, 1.0f, 1.6f, 0.4f}},
    {"BlastRadius", {5, _, 12, 16, 6}},
    {"CantileverSpan", {3, _, 1, _, 3}},
    {"ChunkPhysics", {2, _, _, _, 0}},
    {"ChunkLifetime", {7, _, 14, _, _}},
    {"MaxChunks", {40, _, 120, 150, _}},
    {"ChunkImpulse", {_, _, 1.5f, _, _}},
    {"CollapseDebrisAmount", {70, _, 100, _, 70}},
    {"CollapseDebrisLifetime", {_, _, 20, _, 8}},
    {"PropToughness", {_, _, _, 0.3f, _}},
    {"PropKnockback", {_, _, 2, 3, _}},
    {"ChainEnabled", {0, _, _, _, 0}},
    {"ChainRadiusScale", {_, _, 0.9f, 1.2f, _}},
    {"ChainStrength", {_, _, 0.6f, 0.9f, _}},
    {"ChainMaxDepth", {_, _, 3, 4, _}},
    {"WorkBudgetMs", {_, _, _, _, 0.8f}},
    {"ActionsPerFrame", {_, _, _, _, 12}},
};

// Returns the cell of the matching column for this preset, or the default when the key has no
// column or the cell is blank. For example, BlastRadius under preset 4 gives 16, and under preset
// 2 gives the default.
float expectedPresetValue(const SettingDef& def, int preset) {
  for (const PresetColumn& column : kPresetTable)
    if (std::string_view(column.key) == def.key && column.values[preset - 1])
      return *column.values[preset - 1];
  return def.defaultValue;
}

TEST_F(SettingsValues, EveryPresetRewritesExactlyTheTuningSettings) {
  // A misspelt key would never match and would silently expect defaults, so every key must name a
  // real setting.
  for (const PresetColumn& column : kPresetTable)
    ASSERT_NE(findDef(column.key), nullptr) << column.key;
  for (int preset = 1; preset <= 5; ++preset) {
    SCOPED_TRACE(choiceItems(at(SettingId::Preset))[preset]);
    scrambleAll(settings());
    // A preset picked before must leave nothing of its own behind.
    settings().applyPreset(3);
    // The snapshot is taken after preset 3, so non-tuning settings keep their scrambled values and
    // can be compared afterwards.
    std::vector<float> before;
    for (const SettingDef& def : settingDefs)
      before.push_back(settings().value(def.index));
    const std::uint32_t revision = settings().revision();

    settings().applyPreset(preset);

    // Rewriting many values at once still counts as a single revision.
    EXPECT_EQ(settings().revision(), revision + 1);
    EXPECT_EQ(settings().integer(SettingId::Preset), preset);
    for (const SettingDef& def : settingDefs) {
      if (def.index == at(SettingId::Preset))
        continue;
      // Tuning settings take their cell or their default, so nothing from preset 3 may survive a
      // blank cell. All other settings must be untouched.
      const float expected = isTuningSetting(def) ? expectedPresetValue(def, preset) : before[def.index];
      EXPECT_EQ(settings().value(def.index), expected) << def.key;
      // The expected value must already be sanitised, so a table entry off range or off step is
      // caught here.
      EXPECT_EQ(sanitizeSettingValue(def, expected), expected) << def.key;
    }
  }
}

TEST_F(SettingsValues, RealisticIsExactlyTheDefaults) {
  scrambleAll(settings());
  // Every Realistic cell in kPresetTable is blank, so this preset must equal the defaults exactly.
  settings().applyPreset(2);
  for (const SettingDef& def : settingDefs) {
    if (isTuningSetting(def)) {
      EXPECT_EQ(settings().value(def.index), def.defaultValue) << def.key;
    }
  }
}

TEST_F(SettingsValues, CustomAndOutOfRangePresetNumbers) {
  settings().applyPreset(3);
  settings().set(SettingId::BlastRadius, 30);
  const std::uint32_t revision = settings().revision();
  settings().applyPreset(0); // Custom keeps every value as it is
  EXPECT_EQ(settings().integer(SettingId::Preset), 0);
  EXPECT_EQ(settings().value(SettingId::BlastRadius), 30);
  // 0.8 is the ChunkToughness cell preset 3 left behind.
  EXPECT_EQ(settings().value(SettingId::ChunkToughness), 0.8f);
  EXPECT_EQ(settings().revision(), revision + 1);

  // Preset numbers clamp to 0..5. -4 acts as Custom and keeps 30, while 9 acts as preset 5, whose
  // BlastRadius cell is 6.
  settings().applyPreset(-4);
  EXPECT_EQ(settings().integer(SettingId::Preset), 0);
  EXPECT_EQ(settings().value(SettingId::BlastRadius), 30);
  settings().applyPreset(9);
  EXPECT_EQ(settings().integer(SettingId::Preset), 5);
  EXPECT_EQ(settings().value(SettingId::BlastRadius), 6);
}

TEST_F(SettingsValues, NoteEditedShowsCustomOnlyForTuningSettings) {
  struct Case {
    int presetBefore;
    SettingId edited;
    int presetAfter;
  };
  // Editing a tuning setting drops the preset to Custom (0). UiScale, HudRange and Enabled lie
  // outside tuning and keep preset 3.
  const Case cases[] = {
      {3, SettingId::BlastRadius, 0}, {3, SettingId::ChainMaxDepth, 0}, {3, SettingId::UiScale, 3},
      {3, SettingId::HudRange, 3},    {3, SettingId::Enabled, 3},       {0, SettingId::BlastRadius, 0},
      {5, SettingId::ActionsPerFrame, 0},
  };
  for (const Case& c : cases) {
    settings().applyPreset(c.presetBefore);
    settings().set(c.edited, settingDef(c.edited).maxValue);
    const std::uint32_t revision = settings().revision();
    settings().noteEdited(settingDef(c.edited));
    EXPECT_EQ(settings().integer(SettingId::Preset), c.presetAfter) << settingDef(c.edited).key;
    // The revision must grow even where the preset number stays the same.
    EXPECT_GT(settings().revision(), revision);
    EXPECT_EQ(settings().value(c.edited), settingDef(c.edited).maxValue);
  }
  // The other values of the preset stay as they were.
  settings().applyPreset(3);
  settings().set(SettingId::BlastRadius, 20);
  settings().noteEdited(settingDef(SettingId::BlastRadius));
  // 0.8 and 120 are preset 3's ChunkToughness and MaxChunks cells.
  EXPECT_EQ(settings().value(SettingId::ChunkToughness), 0.8f);
  EXPECT_EQ(settings().value(SettingId::MaxChunks), 120);
}

TEST(KeyNames, NamesTheOfferedKeysAndTwoMore) {
  // Codes outside the named set give nullopt, including 0, a negative number and 0x175, which lies
  // above 0xFF.
  const std::pair<int, std::optional<std::string_view>> cases[] = {
      {0x75, "F6"},          {0x70, "F1"},      {0x7B, "F12"},     {0x91, "Scroll Lock"}, {0x21, "Page Up"},
      {0x13, "Pause"},       {0x79, "F10"},     {0x2D, "Insert"},  {0x41, std::nullopt},  {0, std::nullopt},
      {-1, std::nullopt},    {0x175, std::nullopt},
  };
  for (const auto& [code, name] : cases)
    EXPECT_EQ(keyName(code), name) << code;
}

TEST(KeyNames, HotkeyChoicesAreTheSeventeenNamedKeysWithoutF10AndInsert) {
  const auto choices = hotkeyChoices();
  // The choices run from 0x70 to 0x91 without repeats. Each one is named by keyName and passes
  // MenuHotkey sanitising unchanged, so picking it stores that very code.
  ASSERT_EQ(choices.size(), 17u);
  EXPECT_EQ(choices.front().code, 0x70);
  EXPECT_EQ(choices.back().code, 0x91);
  std::set<int> codes;
  for (const HotkeyChoice& choice : choices) {
    EXPECT_TRUE(codes.insert(choice.code).second) << choice.name;
    EXPECT_EQ(keyName(choice.code), std::string_view(choice.name));
    const SettingDef& hotkey = settingDef(SettingId::MenuHotkey);
    EXPECT_EQ(sanitizeSettingValue(hotkey, static_cast<float>(choice.code)), choice.code);
  }
  // F10 and Insert have names but must not be offered as choices.
  EXPECT_EQ(codes.count(0x79), 0u);
  EXPECT_EQ(codes.count(0x2D), 0u);
}

} // namespace
} // namespace rubble::test
