#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>

namespace sumbria {

// The scenes' random numbers: the very sequence glibc's rand() gives after
// srand(seed), drawn from a state of their own. glibc's rand() is random()
// on one state that the whole process shares, and libmikmod calls random()
// from the music's thread for the effects that have randomness, so a seed
// given to rand() would not hold the frames to it. random_r on a private
// state of the size rand()'s has (128 bytes, the additive generator of degree
// 31) is the same generator with nobody else drawing from it.
//
// The state holds pointers into itself, so it is neither copied nor moved:
// pass it by reference.
struct Random {
  explicit Random(unsigned seed = 1);  // rand() before any srand() is seeded with 1
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  std::array<char, 128> state{};
  random_data data{};
};

// The next number, 0 to RAND_MAX, as rand() would give it.
std::int32_t random_next(Random& random);

}  // namespace sumbria
