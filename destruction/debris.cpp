// The game's collapse-debris table (DestructionCommonParam): how long a collapsed building's debris
// stays and what share of its chunks the game deletes instead of letting them fall. Written only
// while the table is held, its row map is sane and the game's own rows were saved, and put back
// from those saved rows.

#include "destruction/game.h"

#include <cstring>

namespace rubble::game {

namespace {

bool rowsWritable(const CommonParamTable& t) { return tableValid(t.ref) && !t.rows.empty(); }

void writeRow(const CommonParamTable& t, const CommonParamRow& r, const destruction::DebrisRow& values) {
  std::memcpy(r.row + t.fallEndTime, &values.fallEndTime, sizeof values.fallEndTime);
  std::memcpy(r.row + t.reductionNoRenderd, &values.reductionNoRenderd, sizeof values.reductionNoRenderd);
  std::memcpy(r.row + t.reductionFirstShot, &values.reductionFirstShot, sizeof values.reductionFirstShot);
  std::memcpy(r.row + t.reductionDamage, &values.reductionDamage, sizeof values.reductionDamage);
}

destruction::DebrisRow savedRow(const CommonParamRow& r) {
  return {r.fallEndTime, r.reductionNoRenderd, r.reductionFirstShot, r.reductionDamage};
}

} // namespace

void Game::applyDebrisTable(float amount, bool offscreen, float lifetime) {
  CommonParamTable& t = tables.commonParam;
  if (!rowsWritable(t))
    return;
  for (const CommonParamRow& r : t.rows)
    writeRow(t, r, destruction::appliedDebrisRow(savedRow(r), amount, offscreen, lifetime));
  t.modified = true;
  debris = {true, destruction::debrisAmount(amount), lifetime, offscreen};
}

void Game::restoreDebrisTable() {
  if (!debris.applied)
    return;
  CommonParamTable& t = tables.commonParam;
  if (rowsWritable(t)) {
    for (const CommonParamRow& r : t.rows)
      writeRow(t, r, savedRow(r));
    t.modified = false;
  }
  debris.applied = false;
}

std::string Game::describeDebrisTable() const {
  const CommonParamTable& t = tables.commonParam;
  return destruction::describeDebrisTable(debris, rowsWritable(t), static_cast<int>(t.rows.size()));
}

} // namespace rubble::game
