/*
 * Holds the static description of every setting and the in-memory record the menu and the INI code
 * read and write. settingDefs gives each setting its index, section, key, type, default, range,
 * label and tooltip; the preset table, the choice-item lists and the hotkey names are keyed by
 * SettingId. Every value that passes through Settings::set goes through sanitizeSettingValue,
 * while the constructor, resetAll and applyPreset store table values directly. Each Settings
 * mutator writes with storeUnversioned and ends with bumpRevision. A batch of writes therefore
 * counts as changes the revision can track, and settings() hands out one shared record.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rubble {

// Tooltips are also the comments of the INI file, so they stay 7-bit text.
const std::array<SettingDef, kSettingCount> settingDefs = {{
    {0, "General", "Enabled", SettingType::Bool, 1, 0, 1, "Master switch",
     "Turns the whole voxel destruction overhaul on or off instantly. Off = the game's own destruction "
     "runs untouched: every building, prop and table value the mod changed is put back and its falling "
     "chunks are removed (chunks that were already destroyed stay destroyed)."},
    {1, "General", "MenuHotkey", SettingType::Key, 0x75, 0x08, 0xFE, "Menu hotkey",
     "Key that opens the universal Korvex menu on this mod's page (pressed again: closes it). Default F6 "
     "(Korvex World Optimization uses F3, Beautify F4, AI F5, Hit Detection F7, Input F8, Subtitles F9; "
     "the game's default controls use no F-keys). Esc closes the menu. A key pressed together with Alt "
     "never opens it (Alt+F4 stays the game's). DirectX 11 only - on DirectX 12 use the 'Korvex Voxel' tab"
     " of the UE4SS window."},
    {2, "General", "MenuStartVisible", SettingType::Bool, 0, 0, 1, "Open menu at startup",
     "Shows the menu automatically the first time a frame is drawn."},
    {3, "General", "UiScale", SettingType::Float, 1, 0.6f, 2, "Menu size",
     "Scales this mod's page of the universal menu and its on-screen text (on top of the automatic "
     "resolution scaling). When this mod draws the universal menu, it also sets the size of the menu's own"
     " parts (the list of mods and the window frame)."},
    {4, "General", "Preset", SettingType::Choice, 2, 0, 5, "Preset",
     "Custom / Vanilla+ / Realistic / Cinematic / Total Annihilation / Performance. Picking a preset in "
     "the menu rewrites every tuning value (all sections except General and HUD); you can still tweak them"
     " afterwards. In this file the line only records the preset picked last - the values below are what "
     "count."},
    {5, "General", "ShowToasts", SettingType::Bool, 1, 0, 1, "On-screen notices",
     "Small notices on the right side of the screen for big destruction events (building collapses, "
     "structural failures, chain reactions)."},
    {6, "General", "LogLevel", SettingType::Choice, 1, 0, 3, "Log detail",
     "0 = errors only, 1 = normal, 2 = verbose, 3 = debug spam (UE4SS.log, for troubleshooting)."},
    {7, "General", "AutoSave", SettingType::Bool, 1, 0, 1, "Auto-save settings",
     "Saves menu changes to the INI automatically (about one second after you stop tweaking)."},
    {8, "Buildings", "ChunkToughness", SettingType::Float, 1, 0.1f, 10, "Chunk toughness",
     "Multiplies the hit points of every destructible chunk of every building. The game gives each chunk "
     "the building's full hit points from its BuildingParam table row (5000 for 118 of the 132 building "
     "types, 10000 for 9, 2500 for 5). 0.5 = chunks break twice as fast, 2 = twice as tough. Already "
     "damaged chunks keep their share of damage."},
    {9, "Buildings", "MinHitScale", SettingType::Float, 1, 0, 3, "Minimum hit strength scale",
     "Hits weaker than a building's minimum hit strength never scratch its chunks (the game's 'invincible "
     "damage threshold': 100 for 130 of the 132 building types, 5001 for 2). Every attack does a fixed "
     "amount of building damage set in the game's damage table - the assault rifle 20 per bullet, so it "
     "only chips buildings at 0.2 or below. 0 = every hit counts, 1 = game value, 2 = only twice-as-strong"
     " hits count."},
    {10, "Buildings", "CollapseRule", SettingType::Choice, 1, 0, 2, "Collapse rule",
     "When a whole building comes down. Vanilla: as soon as more than its collapse threshold of its chunks"
     " is destroyed (the game's DestructionRate: 21% for 59 building types, 10% for 16, 1% to 61% "
     "overall). Scaled: that threshold times 'Collapse threshold scale'. Ruins: buildings never collapse "
     "early - they crumble chunk by chunk (Structure tab) and only fall completely at 'Ruin collapse at'. "
     "Instant one-shot collapses (special weapons) stay as in the game."},
    {11, "Buildings", "CollapseThresholdScale", SettingType::Float, 1.5f, 0.25f, 4, "Collapse threshold scale",
     "Collapse rule Scaled only: multiplies each building's own collapse threshold (capped at 100%). 1.5 ="
     " buildings take 50% more chunk losses before they fall."},
    {12, "Buildings", "RuinCollapsePercent", SettingType::Float, 75, 30, 100, "Ruin collapse at (%)",
     "Collapse rule Ruins only: a ruin collapses completely once this share of its destructible chunks is "
     "gone (100 = never, the ruin stays standing)."},
    {13, "Buildings", "DetachDelayScale", SettingType::Float, 1, 0.1f, 4, "Chunk break-off delay scale",
     "Multiplies the short delay between a chunk running out of hit points and it disappearing (each "
     "building's own Part_Destruction_Delay; 0.2 s in the building blueprints checked). Offline only: "
     "online the game's own delay stays, because it also decides when the chunk stops blocking."},
    {14, "Blast", "BlastEnabled", SettingType::Bool, 1, 0, 1, "Blast spread",
     "The game damages only the one chunk nearest to each impact. With blast spread a strong hit also "
     "damages the chunks around it, through the voxel sphere and box damage of the game's voxel plugin: "
     "rockets and grenades blow real craters into buildings."},
    {15, "Blast", "BlastStrength", SettingType::Float, 0.6f, 0, 3, "Blast strength",
     "Share of a hit's chunk damage that every neighbouring chunk in range takes at the centre (the "
     "falloff reduces it further out). 1 = neighbours take the full hit."},
    {16, "Blast", "BlastRadius", SettingType::Float, 8, 1, 40, "Blast radius (m)",
     "How far around the hit chunk the damage spreads (measured from its centre to the nearest point of "
     "each neighbouring chunk)."},
    {17, "Blast", "BlastShape", SettingType::Choice, 0, 0, 3, "Blast shape",
     "Sphere (plugin sphere damage) / Box (plugin box damage: square crater) / Vertical column (reaches up"
     " and down 3x as far: holes punch through floors) / Horizontal slab (reaches sideways 3x as far as up"
     " and down: floors are torn open)."},
    {18, "Blast", "BlastFalloff", SettingType::Choice, 2, 0, 3, "Blast falloff",
     "Constant (plugin: full strength inside the radius) / Linear / Smooth (soft edge) / Inverse square "
     "(strong centre, long thin tail)."},
    {19, "Blast", "BlastMinHit", SettingType::Float, 0.04f, 0, 1, "Minimum hit for spread",
     "A hit only spreads when it took at least this share of the chunk's maximum hit points (0 = every hit"
     " spreads). Building damage per hit comes from the game's damage table and does not grow with weapon "
     "level: rockets, missiles, grenades and explosions mostly 1000-5000, monster attacks 50-50000, the "
     "assault rifle 20 per bullet. 0.04 = 4% = 200 of a 5000 HP chunk: heavy hits spread, chip hits stay "
     "local."},
    {20, "Blast", "BlastMaxChunks", SettingType::Int, 24, 1, 200, "Chunks per impact",
     "Most neighbouring chunks one impact can damage (nearest first)."},
    {21, "Structure", "StructureEnabled", SettingType::Bool, 1, 0, 1, "Structural integrity",
     "Chunks whose support gets too weak break off and fall: shoot out the lower floors and the floors "
     "above come down (Overhang span sets how weak is too weak)."},
    {22, "Structure", "CantileverSpan", SettingType::Int, 2, 0, 12, "Overhang span (chunks)",
     "How many sideways (or hanging) connections a chunk may be away from a column that stands on the "
     "ground before it breaks off. Parts a building was built with that reach further (balconies, arches, "
     "stilts) keep holding until their own support gets weaker, and chunks that had no connection down to "
     "the ground at all (resting on terrain or other objects) never fall this way. 0 = every chunk needs a"
     " stack of chunks below it, 12 = almost anything that touches a standing part holds."},
    {23, "Structure", "GroundTolerance", SettingType::Float, 0.6f, 0.05f, 5, "Ground contact tolerance (m)",
     "Chunks whose bottom is this close to the bottom of their building count as standing on the ground."},
    {24, "Structure", "ContactTolerance", SettingType::Float, 0.3f, 0.02f, 2, "Chunk contact tolerance (m)",
     "Chunks closer than this to each other count as touching (connected)."},
    {25, "Structure", "CascadeDelay", SettingType::Float, 0.12f, 0, 1, "Cascade delay per layer (s)",
     "When a section loses its support it breaks off bottom-up with this delay between height layers (0 = "
     "all at once)."},
    {26, "Structure", "CascadeJitter", SettingType::Float, 0.08f, 0, 0.5f, "Cascade randomness (s)",
     "Random extra delay per chunk, so a collapse crumbles naturally instead of in perfect rows."},
    {27, "Debris", "ChunkPhysics", SettingType::Choice, 3, 0, 3, "Physics chunks",
     "Destroyed chunks break off as real falling pieces with the chunk's own mesh and materials (instead "
     "of only vanishing). Off / Structural failure only / Structure + blast (blast spread and chain "
     "reactions) / Every destroyed chunk (also the ones shots destroy). Online (cosmetic only) there are "
     "only the chunks the game itself breaks, with Every destroyed chunk, each starting to fall when the "
     "game removes it."},
    {28, "Debris", "ChunkLifetime", SettingType::Float, 9, 1, 60, "Physics chunk lifetime (s)",
     "How long a broken-off chunk stays before it disappears."},
    {29, "Debris", "MaxChunks", SettingType::Int, 60, 0, 400, "Max physics chunks",
     "Most physics chunks alive at once; the oldest ones disappear early when the cap is reached."},
    {30, "Debris", "ChunksPerFrame", SettingType::Int, 4, 1, 32, "New physics chunks per frame",
     "Spawn budget per frame (the rest wait for the next frames, nearest to the camera first; a chunk that"
     " waits longer than half a second just disappears as in the game)."},
    {31, "Debris", "ChunkImpulse", SettingType::Float, 1, 0, 5, "Break-off kick",
     "Strength of the push that throws a chunk away from the blast or out of the wall (0 = it just drops)."},
    {32, "Debris", "ChunkSpin", SettingType::Float, 1, 0, 5, "Tumble",
     "How fast broken-off chunks spin while they fall."},
    {33, "Debris", "ChunkMaxDistance", SettingType::Float, 250, 30, 2000, "Physics chunk range (m)",
     "No physics chunks are made farther than this from the camera (those chunks just vanish as in the "
     "game)."},
    {34, "Debris", "ChunksBlockSoldiers", SettingType::Bool, 0, 0, 1, "Chunks block soldiers and vehicles",
     "Off: falling chunks pass through soldiers, enemies and vehicles (they still land on streets, "
     "buildings and each other). On: they collide exactly like the game's own destroyed props (its "
     "PropAfterDestruction collision): they block soldiers and vehicles, enemies still pass through. "
     "Online a chunk exists on one PC only, so it only falls and lands there: no shot, soldier, vehicle or"
     " Invader can meet it."},
    {35, "Debris", "CollapseDebrisAmount", SettingType::Float, 85, 0, 100, "Collapse debris amount (%)",
     "When the game brings a whole building down, it turns its chunks into falling debris but deletes 30% "
     "of them at random (PC: DestructionCommonParam row 1). This sets the share that falls: 70 = game, 100"
     " = every chunk."},
    {36, "Debris", "CollapseDebrisLifetime", SettingType::Float, 10, 3, 60, "Collapse debris lifetime (s)",
     "How long the debris of a collapsed building stays (game: 10 s, the FallEndTime of "
     "DestructionCommonParam row 1)."},
    {37, "Debris", "OffscreenCollapseDebris", SettingType::Bool, 0, 0, 1, "Debris for off-screen collapses",
     "The game deletes all debris of a building that collapses while it is not on screen. On = those "
     "collapses leave the same debris as visible ones (costs performance in big battles)."},
    {38, "Debris", "KeepAllCollapseChunks", SettingType::Bool, 0, 0, 1, "Ignore the per-chunk debris thinning",
     "The game also deletes some chunks of a collapsing building outright: chunks marked 'force remove' "
     "always, and chunks with a reduction level once that many buildings are coming down at the same time."
     " On = every chunk falls regardless."},
    {39, "Effects", "VoxelBurst", SettingType::Bool, 1, 0, 1, "Chunk bursts",
     "Chunks the mod breaks (blast spread, chain reactions, and structural failures without physics "
     "chunks) burst into the building's own part-destruction particle effect, coloured like the chunk - "
     "the game does this only for chunks a hit breaks."},
    {40, "Effects", "BurstScale", SettingType::Float, 1, 0.25f, 3, "Burst size",
     "Scales those bursts."},
    {41, "Effects", "BurstsPerFrame", SettingType::Int, 6, 1, 40, "Bursts per frame",
     "Particle effect budget per frame (bursts that would wait longer than half a second are skipped)."},
    {42, "Props", "PropToughness", SettingType::Float, 1, 0.1f, 10, "Prop toughness",
     "Multiplies the hit points of destructible props: cars, buses, trees, lamps, signs, fences (the "
     "game's DestructionParam table: 90 for 61 of the 93 prop types, 10 to 500 overall)."},
    {43, "Props", "PropKnockback", SettingType::Float, 1, 0, 5, "Prop knock-back",
     "Multiplies the physics push destroyed props get when they are hit (their DestructionParam impulse "
     "values)."},
    {44, "Chain", "ChainEnabled", SettingType::Bool, 1, 0, 1, "Collapse chain reactions",
     "A collapsing building sends a shockwave of falling masonry into the buildings around it, damaging "
     "their nearby chunks - big ones can bring their neighbours down."},
    {45, "Chain", "ChainRadiusScale", SettingType::Float, 0.6f, 0.1f, 3, "Shockwave radius (x height)",
     "Reach of the shockwave as a multiple of the collapsing building's height (between 5 and 150 m)."},
    {46, "Chain", "ChainStrength", SettingType::Float, 0.35f, 0, 2, "Shockwave strength",
     "Damage right next to the collapse as a share of each chunk's maximum hit points (1 = a chunk right "
     "next to the collapse is destroyed outright); it fades to 0 at the edge of the shockwave."},
    {47, "Chain", "ChainMaxDepth", SettingType::Int, 2, 1, 6, "Chain depth",
     "How many times a chain reaction may jump on (1 = only the buildings next to the first collapse are "
     "hit)."},
    {48, "Performance", "WorkBudgetMs", SettingType::Float, 1.5f, 0.2f, 8, "Work budget per frame (ms)",
     "Most game-thread time the mod spends per frame on destruction work (watching buildings, chunk "
     "damage, structure checks, spawns); the rest waits for the next frame, nearest to the camera first."},
    {49, "Performance", "ActionsPerFrame", SettingType::Int, 24, 4, 200, "Actions per frame",
     "Most chunk damage / break-off actions per frame."},
    {50, "Performance", "ActiveRadius", SettingType::Float, 600, 100, 3000, "Active radius (m)",
     "Buildings farther than this from the camera are watched less often (every 4th frame) and get no "
     "blast spread, structural failure or chain reactions."},
    {51, "Performance", "AdaptiveBudget", SettingType::Bool, 1, 0, 1, "Adaptive budget",
     "Halves the work budget, actions and new physics chunks per frame while the frame time is above the "
     "target below."},
    {52, "Performance", "TargetFrameMs", SettingType::Float, 25, 8, 50, "Target frame time (ms)",
     "Frame time the adaptive budget aims to stay under (25 ms = 40 FPS)."},
    {53, "HUD", "HudStats", SettingType::Bool, 0, 0, 1, "Destruction stats HUD",
     "A small on-screen panel with live destruction numbers (chunks broken, collapses, physics chunks, "
     "budget use)."},
    {54, "HUD", "HudIntegrity", SettingType::Bool, 0, 0, 1, "Building integrity labels",
     "Shows how intact damaged buildings near you are and the point at which they collapse."},
    {55, "HUD", "HudRange", SettingType::Float, 150, 20, 600, "Label range (m)",
     "Integrity labels are shown for buildings within this distance of the camera."},
}};

namespace {

// Item lists for the Choice settings, in stored-value order: the value is the index into its list.
// Each list has max+1 entries of its def, e.g. Preset's range 0..5 matches these six names, and
// ChunkPhysics 0..3 matches four.
constexpr const char* kPresetItems[] = {"Custom", "Vanilla+", "Realistic", "Cinematic", "Total Annihilation", "Performance"};
// LogLevel's range 0..3 gives four entries, so a stored 2 shows as "Verbose".
constexpr const char* kLogLevelItems[] = {"Errors only", "Normal", "Verbose", "Debug"};
// CollapseRule's range 0..2 gives three entries: 0 = "Vanilla threshold", 1 = "Scaled threshold"
// (the default), 2 = "Ruins".
constexpr const char* kCollapseRuleItems[] = {"Vanilla threshold", "Scaled threshold", "Ruins"};
constexpr const char* kBlastShapeItems[] = {"Sphere", "Box", "Vertical column", "Horizontal slab"};
constexpr const char* kBlastFalloffItems[] = {"Constant", "Linear", "Smooth", "Inverse square"};
constexpr const char* kChunkPhysicsItems[] = {"Off", "Structural failure only", "Structure + blast", "Every destroyed chunk"};

// Keys the menu offers for MenuHotkey, in menu order; the default code 0x75 appears here as F6.
// The def's range 0x08..0xFE is wider, so a hand-edited code can be in range yet be listed here or
// in kExtraKeyNames under no name.
constexpr HotkeyChoice kHotkeys[] = {
    {0x70, "F1"},  {0x71, "F2"},  {0x72, "F3"},   {0x73, "F4"},      {0x74, "F5"},        {0x75, "F6"},
    {0x76, "F7"},  {0x77, "F8"},  {0x78, "F9"},   {0x7A, "F11"},     {0x7B, "F12"},       {0x24, "Home"},
    {0x23, "End"}, {0x21, "Page Up"}, {0x22, "Page Down"}, {0x13, "Pause"}, {0x91, "Scroll Lock"},
};
// Codes the menu does not offer but a hand-edited INI may hold; the page still names them.
constexpr HotkeyChoice kExtraKeyNames[] = {{0x2D, "Insert"}, {0x79, "F10"}};

// Custom is preset 0 and has no column in kPresetRows, so kLastPreset also equals the number of
// preset columns.
constexpr int kCustomPreset = 0;
constexpr int kLastPreset = 5;
// Marks "leave the default" in kPresetRows. A NaN never compares equal to anything, itself
// included, so applyPreset must test it with std::isnan rather than ==.
constexpr float kKeep = std::numeric_limits<float>::quiet_NaN();

// What each preset changes on top of the defaults; kKeep leaves the default. Realistic is the defaults.
struct PresetRow {
  // The setting this row overrides; its position in settingDefs is static_cast<std::size_t>(id).
  SettingId id;
  // Column n-1 belongs to preset n, e.g. Cinematic (3) reads column 2.
  std::array<float, kLastPreset> values; // Vanilla+, Realistic, Cinematic, Total Annihilation, Performance
};
// Preset values are stored as they stand, without sanitizeSettingValue, so each must already lie
// in its setting's range and suit its type (whole numbers for Int and Choice, 0 or 1 for Bool).
// Example: Total Annihilation (4) reads column 3, giving ChunkToughness 0.35, MinHitScale 0,
// BlastRadius 16 and MaxChunks 150, while CantileverSpan keeps its default 2.
const PresetRow kPresetRows[] = {
    {SettingId::ChunkToughness, {kKeep, kKeep, 0.8f, 0.35f, kKeep}},
    {SettingId::MinHitScale, {kKeep, kKeep, 0.5f, 0, kKeep}},
    {SettingId::CollapseRule, {0, kKeep, 2, 0, 0}},
    {SettingId::RuinCollapsePercent, {kKeep, kKeep, 75, kKeep, kKeep}},
    {SettingId::BlastStrength, {0.3f, kKeep, 1.0f, 1.6f, 0.4f}},
    {SettingId::BlastRadius, {5, kKeep, 12, 16, 6}},
    {SettingId::CantileverSpan, {3, kKeep, 1, kKeep, 3}},
    {SettingId::ChunkPhysics, {2, kKeep, kKeep, kKeep, 0}},
    {SettingId::ChunkLifetime, {7, kKeep, 14, kKeep, kKeep}},
    {SettingId::MaxChunks, {40, kKeep, 120, 150, kKeep}},
    {SettingId::ChunkImpulse, {kKeep, kKeep, 1.5f, kKeep, kKeep}},
    {SettingId::CollapseDebrisAmount, {70, kKeep, 100, kKeep, 70}},
    {SettingId::CollapseDebrisLifetime, {kKeep, kKeep, 20, kKeep, 8}},
    {SettingId::PropToughness, {kKeep, kKeep, kKeep, 0.3f, kKeep}},
    {SettingId::PropKnockback, {kKeep, kKeep, 2, 3, kKeep}},
    {SettingId::ChainEnabled, {0, kKeep, kKeep, kKeep, 0}},
    {SettingId::ChainRadiusScale, {kKeep, kKeep, 0.9f, 1.2f, kKeep}},
    {SettingId::ChainStrength, {kKeep, kKeep, 0.6f, 0.9f, kKeep}},
    {SettingId::ChainMaxDepth, {kKeep, kKeep, 3, 4, kKeep}},
    {SettingId::WorkBudgetMs, {kKeep, kKeep, kKeep, kKeep, 0.8f}},
    {SettingId::ActionsPerFrame, {kKeep, kKeep, kKeep, kKeep, 12}},
};

// Linear scan that returns the name of the first entry with this code, or nullopt when none
// matches.
std::optional<std::string_view> findKeyName(std::span<const HotkeyChoice> keys, int code) {
  for (const HotkeyChoice& key : keys)
    if (key.code == code)
      return key.name;
  return std::nullopt;
}

} // namespace

// Tuning settings are the ones a preset rewrites and whose edit turns the preset to Custom. Every
// section other than General and HUD counts.
bool isTuningSetting(const SettingDef& def) {
  // Compared as string_view, so the section texts are matched by content rather than by pointer.
  const std::string_view section = def.section;
  return section != "General" && section != "HUD";
}

// index must be a SettingDef index. Any setting without an item list, including Bool, Float, Int
// and Key settings, gets an empty span.
std::span<const char* const> choiceItems(std::size_t index) {
  switch (static_cast<SettingId>(index)) {
  case SettingId::Preset: return kPresetItems;
  case SettingId::LogLevel: return kLogLevelItems;
  case SettingId::CollapseRule: return kCollapseRuleItems;
  case SettingId::BlastShape: return kBlastShapeItems;
  case SettingId::BlastFalloff: return kBlastFalloffItems;
  case SettingId::ChunkPhysics: return kChunkPhysicsItems;
  default: return {};
  }
}

// The offered hotkeys only; kExtraKeyNames is left out so the menu never proposes Insert or F10.
std::span<const HotkeyChoice> hotkeyChoices() { return kHotkeys; }

// Names a key code for display: the offered keys first, then the extra ones. 0x79 yields "F10",
// and a code in neither list yields nullopt.
std::optional<std::string_view> keyName(int code) {
  if (auto name = findKeyName(kHotkeys, code))
    return name;
  return findKeyName(kExtraKeyNames, code);
}

// Turns any float into a value the setting can hold, in three steps: a non-finite value becomes
// the default, the value is clamped to the def's range, and it is then shaped by type.
float sanitizeSettingValue(const SettingDef& def, float x) {
  // A NaN or an infinity takes the default rather than a range end, e.g. +inf for BlastRadius
  // gives 8, not 40. std::clamp would also pass a NaN straight through.
  if (!std::isfinite(x))
    x = def.defaultValue;
  // Example: ChunkPhysics 7 clamps to 3, and a MenuHotkey of 0x1FF clamps to 0xFE.
  x = std::clamp(x, def.minValue, def.maxValue);
  switch (def.type) {
  // Bool takes its cut at one half: 0.4 becomes 0 and 0.5 becomes 1.
  case SettingType::Bool: return x >= 0.5f ? 1.0f : 0.0f;
  case SettingType::Float: return x;
  // Int, Choice and Key land here, so 2.5 for CantileverSpan stores 3 and a Choice never holds a
  // fraction.
  default: return std::round(x); // halves away from zero
  }
}

// Fills each slot with its table default. There is one bumpRevision for the whole fill, not one
// per setting.
Settings::Settings() {
  for (const SettingDef& def : settingDefs)
    storeUnversioned(def.index, def.defaultValue);
  // Bumped after the defaults are in place, so the first revision a reader sees already describes
  // a complete record.
  bumpRevision();
}

// Rounds to nearest with halves away from zero, so a stored 1.5 reads as 2. Values that came
// through set are already whole for non-Float types.
int Settings::integer(SettingId id) const { return static_cast<int>(std::lround(value(id))); }

// index must be below kSettingCount; it picks both the def used for sanitizing and the slot
// written.
void Settings::set(std::size_t index, float x) {
  // The stored value is the sanitized one, so after set(i, x) the record can differ from x, e.g. a
  // NaN becomes the default.
  storeUnversioned(index, sanitizeSettingValue(settingDefs[index], x));
  bumpRevision();
}

// Unlike applyPreset this also resets General and HUD. Preset goes back to its default 2
// (Realistic), which matches the record, because Realistic is the defaults.
void Settings::resetAll() {
  for (const SettingDef& def : settingDefs)
    storeUnversioned(def.index, def.defaultValue);
  bumpRevision();
}

void Settings::applyPreset(int n) {
  // An out-of-range number is pulled to the nearest preset: -1 gives Custom and 9 gives
  // Performance.
  const int preset = std::clamp(n, kCustomPreset, kLastPreset);
  // Custom has no values of its own: picking it keeps whatever the player has tuned.
  if (preset != kCustomPreset) {
    // Every tuning setting returns to its default before the rows are applied, so nothing from an
    // earlier preset or from hand tuning leaks into the new one. General and HUD are untouched.
    for (const SettingDef& def : settingDefs)
      if (isTuningSetting(def))
        storeUnversioned(def.index, def.defaultValue);
    // Only the rows with a value in this preset's column differ from the defaults just written.
    for (const PresetRow& row : kPresetRows) {
      // For preset 5 (Performance) this reads column 4, so WorkBudgetMs becomes 0.8 and
      // ActionsPerFrame 12; a kKeep entry leaves the default.
      const float v = row.values[static_cast<std::size_t>(preset - 1)];
      if (!std::isnan(v))
        storeUnversioned(static_cast<std::size_t>(row.id), v);
    }
  }
  // Written for Custom too, so the record names the preset picked last even when no value changed.
  storeUnversioned(static_cast<std::size_t>(SettingId::Preset), static_cast<float>(preset));
  // One revision change covers the whole batch of direct stores above.
  bumpRevision();
}

// Called after a menu edit of def. A tuning edit under a named preset switches Preset to Custom,
// since the values no longer match that preset. Editing a General or HUD setting keeps the preset,
// and the revision is bumped in either case.
void Settings::noteEdited(const SettingDef& def) {
  if (isTuningSetting(def) && integer(SettingId::Preset) != kCustomPreset)
    set(SettingId::Preset, kCustomPreset);
  bumpRevision();
}

// The one shared record; every caller gets the same object.
Settings& settings() {
  // A function-local static is built on the first call, and C++ makes that first construction
  // happen once even when threads race. The record therefore starts with defaults and revision
  // already bumped.
  static Settings record;
  return record;
}

} // namespace rubble
