// Chain reactions: the shockwave a collapsing building sends into its neighbours. Collapses already
// start it once per building (onBuildingCollapsed); the shockwave itself is the next piece of the
// engine.

#include "destruction/game.h"

namespace rubble::game {

void Game::startChainReaction(BuildingRecord&, float) {}

} // namespace rubble::game
