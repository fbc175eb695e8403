#pragma once
// When a whole building comes down: the collapse threshold the game is given, the engine's own
// collapse test, and the collapse point shown on a building's integrity label. The label and the
// test read the same rule, so what the HUD promises is what happens.

namespace rubble::destruction {

// Values are those of round(CollapseRule).
enum class CollapseRule : int { Vanilla = 0, Scaled = 1, Ruins = 2 };

// The rule that actually governs a building: the game's own (Vanilla) whenever gameplay changes do
// not apply, since its values are then put back; Ruins acts as Scaled without the collapse features
// (checked collapse code and a bound DestroyAllWithEffect). An unknown value counts as Vanilla.
CollapseRule ruleInEffect(int rule, bool ruinsAvailable, bool gameplayApplies);

struct CollapseParams {
  CollapseRule rule = CollapseRule::Vanilla; // the rule in effect (see ruleInEffect)
  float thresholdScale = 1.0f;               // CollapseThresholdScale
  float ruinCollapsePercent = 100.0f;        // RuinCollapsePercent
};

// Percent of a building's destructible chunks that may be lost before the game collapses it; the
// value written into the building's DestructionRate. Ruins gives 100: the game never does.
float effectiveCollapseThreshold(const CollapseParams& params, float gameCollapseRate);

// Destroyed over destructible chunks, in percent; 0 without destructible chunks.
float lostPercent(int destroyedChunks, int chunkCount, int permanentChunks);
inline float intactPercent(int destroyedChunks, int chunkCount, int permanentChunks) {
  return 100.0f - lostPercent(destroyedChunks, chunkCount, permanentChunks);
}

// Whether the engine brings the building down now, with `lost` from lostPercent.
bool collapseDue(const CollapseParams& params, float lost, float gameCollapseRate);

// The intact percent the building comes down at (a ruin on reaching it, any other rule once below
// it), or -1 when it never does.
float collapsePoint(const CollapseParams& params, float gameCollapseRate);

} // namespace rubble::destruction
