#include "destruction/game.h"

#include "mod/host/os.h"

namespace rubble::game {

Game& Game::instance() {
  static Game game;
  return game;
}

double Game::seconds() const { return clock != nullptr ? clock() : host::performanceSeconds(); }

void Game::onBuildingSetup(host::Object*) {
  // The game re-initialised a building: its record would go back to New so it is verified again.
  // The world model keeps no building records yet, so there is nothing to reset.
}

} // namespace rubble::game
