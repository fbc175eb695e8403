#pragma once
// The game's random numbers: one generator per world, seeded once, so that the same seed gives
// the same destruction (which chunks a collapse thins out, how strong each rocket is, where the
// next strike lands). Not thread-safe; the game thread owns it.

#include <cstdint>

namespace sim::game {

class Random {
public:
  explicit Random(std::uint64_t seed = 1) { reseed(seed); }

  // splitmix64 spreads any seed (0 included) over the whole state.
  void reseed(std::uint64_t seed) {
    for (std::uint64_t& word : state_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  // xoshiro256**.
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [a, b).
  float uniform(float a, float b) { return a + static_cast<float>(unit()) * (b - a); }
  // Uniform in [0, n); 0 for n 0.
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(unit() * n); }

private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4] = {};
};

} // namespace sim::game
