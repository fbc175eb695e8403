// Structural integrity: chunks that lost their support break off in timed layers. The watch visit
// already calls the check for every building whose structure is dirty; the check itself is the next
// piece of the engine.
//
// No frame may stall on building a support graph (a 4,096-chunk tower takes tens of milliseconds,
// coinciding boxes far longer). So the graph is to be built a slice at a time inside the frame's
// budget, resumable from where the last frame stopped, while the building's structureDirty stays
// set: its check simply waits for the finished graph and then runs on the current alive flags, so
// no loss is missed and the breaks come the same, only a few frames later.

#include "destruction/game.h"

namespace rubble::game {

void Game::checkStructure(BuildingRecord&, float) {}

} // namespace rubble::game
