#include "destruction/world_model.h"

namespace rubble::game {

float ScaledValue::rescale(float current, float applied, float factor) {
  // Untouched since the engine wrote it: the game's own value is known exactly.
  if (!(current == written))
    game = applied == 1.0f ? current : current / applied;
  written = factor == 1.0f ? game : game * factor;
  return written;
}

BuildingRecord* WorldModel::findBuilding(ObjectKey key) {
  auto it = buildings.find(key);
  return it != buildings.end() ? &it->second : nullptr;
}

void WorldModel::clear() {
  buildings.clear();
  buildingOrder.clear();
  props.clear();
  pending.clear();
  scanCursor = 0;
  scanComplete = false;
  watchCursor = 0;
}

} // namespace rubble::game
