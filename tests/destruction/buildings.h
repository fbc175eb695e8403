#pragma once
// Buildings made of chunk boxes for the destruction tests and benchmarks: regular blocks and towers
// as the game builds them, and irregular random ones with overhangs, loose chunks and broken boxes.

#include <cstdint>
#include <random>
#include <vector>

#include "destruction/rules/box.h"

namespace rubble::destruction::testing {

struct TestBuilding {
  std::vector<Box> boxes;
  std::vector<std::uint8_t> fixed;
};

// A grid of nx x ny x nz chunks of `cell` x `cell` x `storey` cm standing on z = 0, with `gap` cm
// of space between neighbours. Chunk index runs x fastest, then y, then z.
TestBuilding gridBuilding(int nx, int ny, int nz, float cell = 200.0f, float storey = 300.0f, float gap = 0.0f);

// An irregular building of about `chunks` chunks: columns of random height, some chunks wider than a
// cell, sideways arms and hanging parts, a few loose chunks above the ground, a few fixed chunks,
// random small gaps and a sprinkling of invalid boxes.
TestBuilding randomBuilding(std::mt19937& rng, int chunks);

// A city building of exactly `chunks` chunks on an nx x ny footprint: columns of random height
// (up to `maxStoreys`), some chunks two cells wide, arms and balconies reaching out over empty
// cells, small gaps between some chunks; no two chunks overlap. Chunk order is shuffled.
TestBuilding skylineBuilding(std::mt19937& rng, int nx, int ny, int maxStoreys, int chunks);

// Alive flags with roughly `lostShare` of the chunks gone.
std::vector<std::uint8_t> randomAlive(std::mt19937& rng, std::size_t n, double lostShare);

} // namespace rubble::destruction::testing
