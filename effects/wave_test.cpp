/*
 * Pins the wave table down by exact values at chosen entries, by its symmetry and by wrapping, so
 * that a change in rounding or index arithmetic fails here.
 */
#include "effects/wave.hpp"

#include <gtest/gtest.h>

namespace sumbria {
namespace {

TEST(WaveTest, EntriesAtTheFiguresThatDecideFrames) {
  struct Case {
    std::int32_t index;
    std::int16_t value;
  } const cases[] = {
      {0, 0},       {1, 201},      {128, 23170},  {129, 23312}, {183, 29535},
      {255, 32766}, {256, 32766},  {510, 201},    {511, 0},     {512, 0},
      {513, -201},  {767, -32766}, {768, -32766}, {1022, -201}, {1023, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wave_at(c.index), c.value) << "entry " << c.index;
  }
}

TEST(WaveTest, SecondQuarterMirrorsTheFirstAndSecondHalfNegatesTheFirst) {
  const WaveTable& table = wave_table();
  EXPECT_EQ(table.size, 1024);
  for (std::size_t k = 0; k < 256; ++k) {
    EXPECT_EQ(table.entries[511 - k], table.entries[k]) << k;
  }
  for (std::size_t k = 0; k < 512; ++k) {
    EXPECT_EQ(table.entries[k + 512], -table.entries[k]) << k;
  }
  // The rise is strict: no two neighbours in the first quarter may round to one value.
  for (std::size_t k = 1; k < 256; ++k) {
    EXPECT_GT(table.entries[k], table.entries[k - 1]) << k;
  }
}

TEST(WaveTest, IndexesWrapAroundTheTable) {
  EXPECT_EQ(wave_at(1024 + 1), 201);
  EXPECT_EQ(wave_at(-1), 0);
  // In C++ -2 % 1024 is -2; adding 1024 gives entry 1022, which holds -201.
  EXPECT_EQ(wave_at(-2), -201);
}

}  // namespace
}  // namespace sumbria
