#pragma once
// The engine's one random generator for destruction effects (cascade jitter, shockwave delays,
// physics-chunk pushes and spin): xoshiro128** from a fixed state, never reseeded, so a replayed
// session breaks the same chunks at the same moments.

#include <array>
#include <cstdint>

namespace rubble::destruction {

class RandomGenerator {
public:
  static constexpr std::array<std::uint32_t, 4> kInitialState = {0x305BF54Eu, 0x3A33F8B5u, 0xB36E21D6u, 0xAAE05C40u};

  std::uint32_t next() {
    const std::uint32_t result = rotl(s_[1] * 5u, 7) * 9u;
    const std::uint32_t t = s_[1] << 9;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 11);
    return result;
  }

  // Uniform in [0, 1): the top 24 bits, which a float holds exactly, so 1.0 can never come out.
  float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }

  // Uniform between a and b (one draw).
  float uniform(float a, float b) { return a + (b - a) * uniform(); }

private:
  static constexpr std::uint32_t rotl(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

  std::array<std::uint32_t, 4> s_ = kInitialState;
};

} // namespace rubble::destruction
