/*
 * Builds test buildings as arrays of chunk boxes with a parallel fixed flag per chunk, plus random
 * alive masks. gridBuilding lays out a regular lattice. randomBuilding scatters jittered columns
 * with arms, raised starts and broken boxes. skylineBuilding fills an occupancy grid so no two
 * boxes share a cell. The two random builders shuffle the boxes at the end, so a chunk's index
 * says nothing about its position.
 */
#include "tests/destruction/buildings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rubble::destruction::testing {

TestBuilding gridBuilding(int nx, int ny, int nz, float cell, float storey, float gap) {
  TestBuilding b;
  // x varies fastest, then y, then z, so a chunk's index is x + nx·(y + ny·z). Cells are cell +
  // gap apart, and none is fixed.
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const float x0 = static_cast<float>(x) * (cell + gap);
        const float y0 = static_cast<float>(y) * (cell + gap);
        const float z0 = static_cast<float>(z) * (storey + gap);
        b.boxes.push_back({x0, y0, z0, x0 + cell, y0 + cell, z0 + storey});
      }
  b.fixed.assign(b.boxes.size(), 0);
  return b;
}

namespace {

constexpr float kCell = 200.0f;
constexpr float kStorey = 250.0f;

float uniform(std::mt19937& rng, float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
bool chance(std::mt19937& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// Small random gaps: most chunks touch within a 30 cm tolerance, some do not.
float jitter(std::mt19937& rng) { return chance(rng, 0.7) ? 0.0f : uniform(rng, -10.0f, 45.0f); }

// Jitter is added to the low corner and taken from the high corner, so two neighbours on an axis
// end up anywhere from 20 cm overlapping to 90 cm apart. widthCells stretches the box along x
// only.
Box cellBox(std::mt19937& rng, int x, int y, int z, int widthCells) {
  const float x0 = static_cast<float>(x) * kCell + jitter(rng);
  const float y0 = static_cast<float>(y) * kCell + jitter(rng);
  const float z0 = static_cast<float>(z) * kStorey + jitter(rng);
  return {x0, y0, z0, x0 + kCell * static_cast<float>(widthCells) - jitter(rng), y0 + kCell - jitter(rng),
          z0 + kStorey - jitter(rng)};
}

// Each case fails validity in its own way: NaN, inverted, or infinite.
Box brokenBox(std::mt19937& rng) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  switch (rng() % 3) {
  case 0: return {nan, 0, 0, 100, 100, 100};
  case 1: return {0, 0, 500, 100, 100, 400}; // min above max
  default: return {0, 0, 0, std::numeric_limits<float>::infinity(), 100, 100};
  }
}

} // namespace

TestBuilding randomBuilding(std::mt19937& rng, int chunks) {
  TestBuilding b;
  // The footprint side is the cube root of the chunk count, at least 2: 800 chunks give 9, and 20
  // give 2.
  const int side = std::max(2, static_cast<int>(std::cbrt(static_cast<double>(chunks))));
  // No record of taken cells is kept, so columns and arms may overlap boxes already placed.
  while (static_cast<int>(b.boxes.size()) < chunks) {
    const int x = static_cast<int>(rng() % static_cast<unsigned>(side));
    const int y = static_cast<int>(rng() % static_cast<unsigned>(side));
    const int columnHeight = 1 + static_cast<int>(rng() % static_cast<unsigned>(side));
    const int start = chance(rng, 0.1) ? 1 + static_cast<int>(rng() % 3) : 0; // some start above the ground
    for (int z = start; z < start + columnHeight && static_cast<int>(b.boxes.size()) < chunks; ++z) {
      b.boxes.push_back(cellBox(rng, x, y, z, chance(rng, 0.15) ? 2 : 1));
      if (chance(rng, 0.12)) { // an arm reaching out sideways
        const int reach = 1 + static_cast<int>(rng() % 4);
        for (int k = 1; k <= reach && static_cast<int>(b.boxes.size()) < chunks; ++k)
          b.boxes.push_back(cellBox(rng, x + k, y, z, 1));
      }
    }
    // A broken box may follow each column and counts toward the chunk total.
    if (chance(rng, 0.05) && static_cast<int>(b.boxes.size()) < chunks) b.boxes.push_back(brokenBox(rng));
  }
  // Index order unrelated to position, as in the game's part arrays.
  std::shuffle(b.boxes.begin(), b.boxes.end(), rng);
  b.fixed.resize(b.boxes.size());
  // About 3% of chunks are fixed, regardless of where they stand.
  for (auto& f : b.fixed) f = chance(rng, 0.03) ? 1 : 0;
  return b;
}

TestBuilding skylineBuilding(std::mt19937& rng, int nx, int ny, int maxStoreys, int chunks) {
  TestBuilding b;
  // Later passes can raise column heights up to nz, one storey above maxStoreys.
  const int nz = maxStoreys + 1;
  std::vector<std::uint8_t> taken(static_cast<std::size_t>(nx * ny * nz), 0);
  const auto cellIndex = [&](int x, int y, int z) { return static_cast<std::size_t>((z * ny + y) * nx + x); };
  const auto free = [&](int x, int y, int z) {
    return x >= 0 && x < nx && y >= 0 && y < ny && z >= 0 && z < nz && !taken[cellIndex(x, y, z)];
  };
  const auto place = [&](int x, int y, int z, int width) {
    // The gap trims only the low x and high y sides, so some neighbours do not touch.
    const float gap = chance(rng, 0.8) ? 0.0f : uniform(rng, 0.0f, 40.0f);
    const float x0 = static_cast<float>(x) * kCell;
    const float y0 = static_cast<float>(y) * kCell;
    const float z0 = static_cast<float>(z) * kStorey;
    b.boxes.push_back({x0 + gap, y0, z0, x0 + kCell * static_cast<float>(width), y0 + kCell - gap, z0 + kStorey});
    for (int k = 0; k < width; ++k) taken[cellIndex(x + k, y, z)] = 1;
  };

  std::vector<int> heights(static_cast<std::size_t>(nx * ny));
  for (int& h : heights) h = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxStoreys));
  std::vector<int> cells(heights.size());
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<int>(i);
  std::shuffle(cells.begin(), cells.end(), rng);

  // Every pass visits the columns in the same shuffled order. From the second pass on, each column
  // grows by 4 storeys after its visit, capped at nz. After eight passes the building may still
  // hold fewer than chunks boxes.
  for (int pass = 0; static_cast<int>(b.boxes.size()) < chunks && pass < 8; ++pass)
    for (const int cell : cells) {
      const int x = cell % nx;
      const int y = cell / nx;
      for (int z = 0; z < heights[static_cast<std::size_t>(cell)] && static_cast<int>(b.boxes.size()) < chunks; ++z) {
        if (!free(x, y, z)) continue;
        // A double-width box claims the next cell on x only when that cell is free.
        place(x, y, z, free(x + 1, y, z) && chance(rng, 0.1) ? 2 : 1);
        // A balcony: out over an empty cell, held only by this column.
        if (chance(rng, 0.05) && free(x, y + 1, z) && free(x, y + 1, z - 1) && static_cast<int>(b.boxes.size()) < chunks)
          place(x, y + 1, z, 1);
      }
      if (pass > 0) heights[static_cast<std::size_t>(cell)] = std::min(nz, heights[static_cast<std::size_t>(cell)] + 4);
    }
  std::shuffle(b.boxes.begin(), b.boxes.end(), rng);
  b.fixed.assign(b.boxes.size(), 0);
  return b;
}

// Each flag is 0 with probability lostShare and 1 otherwise.
std::vector<std::uint8_t> randomAlive(std::mt19937& rng, std::size_t n, double lostShare) {
  std::vector<std::uint8_t> alive(n);
  for (auto& a : alive) a = chance(rng, lostShare) ? 0 : 1;
  return alive;
}

} // namespace rubble::destruction::testing
