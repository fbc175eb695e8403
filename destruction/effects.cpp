// Physics chunks and bursts: falling copies of broken chunks and coloured bursts of the building's
// own part effect. The requests already pass through the frame's spawn and burst queues; serving
// them (spawning, pushing, the pool of chunks alive) is the next piece of the engine, so for now a
// chunk just vanishes as in the game.

#include "destruction/game.h"

namespace rubble::game {

void Game::requestChunkEffects(BuildingRecord&, std::int32_t, LossCause, Vec3, float, float) {}

bool Game::spawnPhysicsChunk(const destruction::EffectRequest&, float) { return false; }

bool Game::spawnBurst(const destruction::EffectRequest&) { return false; }

void Game::physicsChunkUpkeep(float) {}

void Game::removeAllPhysicsChunks() { counters.physicsChunksAlive = 0; }

} // namespace rubble::game
