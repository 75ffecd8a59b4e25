#include "effects/random.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace sumbria {
namespace {

constexpr int kDraws = 5'000;

std::vector<std::int32_t> draws(Random& random) {
  std::vector<std::int32_t> numbers(kDraws);
  for (std::int32_t& number : numbers) {
    number = random_next(random);
  }
  return numbers;
}

// The frames are defined by what rand() gives after srand(seed), 0 and 1
// alike in glibc, up to the largest seed there is.
TEST(RandomTest, GivesWhatRandGivesAfterSrandOfTheSameSeed) {
  for (const unsigned seed : {0u, 1u, 7u, 2009u, 4294967295u}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    std::vector<std::int32_t> expected(kDraws);
    for (std::int32_t& number : expected) {
      number = std::rand();
    }
    Random random(seed);
    EXPECT_EQ(draws(random), expected);
  }
}

TEST(RandomTest, AnUnseededOneGivesWhatRandGivesBeforeAnySrand) {
  std::srand(1);
  const std::int32_t first = std::rand();
  Random random;
  EXPECT_EQ(random_next(random), first);
}

// libmikmod draws from random() on the music's thread whenever it likes.
TEST(RandomTest, DrawsFromRandomOrRandInBetweenChangeNothing) {
  Random plain(11);
  const std::vector<std::int32_t> expected = draws(plain);
  Random scenes(11);
  srandom(11);
  std::vector<std::int32_t> numbers(kDraws);
  for (std::int32_t& number : numbers) {
    static_cast<void>(::random());
    static_cast<void>(std::rand());
    number = random_next(scenes);
  }
  EXPECT_EQ(numbers, expected);
}

}  // namespace
}  // namespace sumbria
