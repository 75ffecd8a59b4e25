/*
 * Checks the life of stars in 16.16 fixed point: spawning at the centre, moving, respawning on
 * leaving the field, and being plotted. Most tests place stars by hand a fraction of a cell from
 * an edge and move them one tick. Those about random speeds rely on a seeded Random giving the
 * same numbers as rand() after srand with that seed, so the order and number of draws are part of
 * what is tested.
 */
#include "effects/stars.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sumbria {
namespace {

// The ten stars of stars_new use up 40 numbers before the count is set, so the stars returned
// begin with the 41st number of the seed.
Starfield seeded_field(unsigned seed, std::int32_t count) {
  Random random(seed);
  Starfield field = stars_new(random);
  stars_set_count(field, count, random);
  return field;
}

TEST(StarsTest, NewFieldHasTenStarsAtTheCentre) {
  const Starfield field = seeded_field(1, 10);
  EXPECT_EQ(field.width, 80);
  EXPECT_EQ(field.height, 25);
  ASSERT_EQ(field.stars.size(), 10u);
  for (const Star& star : field.stars) {
    // Half of 80 is 40 and half of 25, rounded down, is 12.
    EXPECT_EQ(star.x, 40 << 16);
    EXPECT_EQ(star.y, 12 << 16);
  }
}

// rand() after srand(7) tells what the scene's own numbers are.
TEST(StarsTest, RespawnTakesSizeAndSignOfEachSpeedFromRandInThatOrder) {
  std::srand(7);
  // Each draw has a statement of its own, because their order decides which number becomes which
  // speed.
  const int vx_size = std::rand() & 0x1FFFF;
  const bool vx_negative = std::rand() & 1;
  const int vy_size = std::rand() & 0x1FFFF;
  const bool vy_negative = std::rand() & 1;
  const int after = std::rand();

  Starfield field;
  field.width = 9;
  field.height = 4;
  field.stars.resize(1);
  Random random(7);
  stars_respawn(field, 0, random);
  const Star& star = field.stars[0];
  EXPECT_EQ(star.x, 4 << 16);
  EXPECT_EQ(star.y, 2 << 16);
  EXPECT_EQ(star.vx, vx_negative ? -vx_size : vx_size);
  EXPECT_EQ(star.vy, vy_negative ? -vy_size : vy_size);
  // The next number matches only if the respawn took exactly four.
  EXPECT_EQ(random_next(random), after);
}

// The whole cell decides: 79.5 + 0.5 gives column 80 and leaves, while 79 plus 0xFFFF stays in
// column 79. On the low side 0 is still inside and -1, a 65536th of a cell, is out.
TEST(StarsTest, AStarThatLeavesTheFieldIsRespawnedOnTheSameTick) {
  struct Case {
    const char* what;
    std::int32_t x, vx;
    bool respawned;
  } const cases[] = {
      {"reaches column 80", (79 << 16) + 0x8000, 0x8000, true},
      {"passes column 80", 79 << 16, 0x1FFFF, true},
      {"stays in column 79", 79 << 16, 0xFFFF, false},
      {"goes below column 0", 0x100, -0x101, true},
      {"reaches exactly 0", 0x100, -0x100, false},
  };
  for (const Case& c : cases) {
    Starfield field;
    field.stars = {Star{c.x, 5 << 16, c.vx, 0}};
    Random random(3);
    stars_move(field, random);
    const Star& star = field.stars[0];
    if (c.respawned) {
      EXPECT_EQ(star.x, 40 << 16) << c.what;
      EXPECT_EQ(star.y, 12 << 16) << c.what;
    } else {
      EXPECT_EQ(star.x, c.x + c.vx) << c.what;
      EXPECT_EQ(star.vx, c.vx) << c.what;
    }
  }
}

TEST(StarsTest, LeavingAtTheTopOrBottomRespawnsToo) {
  Starfield field;
  // The rows become 25, just below 0, and just under 25, so only the third star keeps its column
  // 10.
  field.stars = {Star{10 << 16, 24 << 16, 0, 0x10000}, Star{10 << 16, 0x10, 0, -0x11},
                 Star{10 << 16, 24 << 16, 0, 0xFFFF}};
  Random random;
  stars_move(field, random);
  EXPECT_EQ(field.stars[0].x, 40 << 16);
  EXPECT_EQ(field.stars[1].x, 40 << 16);
  EXPECT_EQ(field.stars[2].x, 10 << 16);
}

// A respawn would put it on the same cell but draw new speeds, so the star is followed for many
// ticks.
TEST(StarsTest, AStarWithoutSpeedStaysAtTheCentre) {
  Starfield field;
  field.stars = {Star{40 << 16, 12 << 16, 0, 0}};
  Random random;
  for (int tick = 0; tick < 100; ++tick) {
    stars_move(field, random);
  }
  EXPECT_EQ(field.stars[0].x, 40 << 16);
  EXPECT_EQ(field.stars[0].y, 12 << 16);
}

TEST(StarsTest, DrawPlotsAsterisksAndSkipsStarsOffTheScreen) {
  Screen screen;
  screen_resize(screen, 4, 3);
  Starfield field;
  // Positions are rounded down: 3 + 0xFFFF/65536 is drawn in column 3, and -1 shifts to column -1,
  // where a division would give 0 and draw it.
  field.stars = {Star{1 << 16, 2 << 16, 0, 0}, Star{(3 << 16) + 0xFFFF, 0, 0, 0},
                 Star{4 << 16, 0, 0, 0}, Star{-1, 0, 0, 0}};
  stars_draw(field, screen);
  std::string cells;
  for (const std::int32_t cell : screen.cells) {
    cells += static_cast<char>(cell);
  }
  EXPECT_EQ(cells,
            "   *"
            "    "
            " *  ");
}

// All 256 stars share one cell until the first move, so the plot shows a single asterisk.
TEST(StarsTest, TheFirstDrawAfterRespawningShowsOneAsteriskAtTheCentre) {
  const Starfield field = seeded_field(5, 256);
  Screen screen;
  screen_resize(screen, 80, 25);
  stars_draw(field, screen);
  for (std::int32_t y = 0; y < 25; ++y) {
    for (std::int32_t x = 0; x < 80; ++x) {
      const bool centre = x == 40 && y == 12;
      EXPECT_EQ(screen.cells[static_cast<std::size_t>(x + 80 * y)], centre ? '*' : ' ');
    }
  }
}

// Stars that leave during the 50 ticks draw further numbers, so equal flights also need the
// respawns to come in the same order.
TEST(StarsTest, TheSameSeedGivesTheSameFlight) {
  Random random_a(11);
  Starfield a = stars_new(random_a);
  stars_set_count(a, 64, random_a);
  std::vector<Star> first;
  for (int tick = 0; tick < 50; ++tick) {
    stars_move(a, random_a);
  }
  first = a.stars;
  Random random_b(11);
  Starfield b = stars_new(random_b);
  stars_set_count(b, 64, random_b);
  for (int tick = 0; tick < 50; ++tick) {
    stars_move(b, random_b);
  }
  ASSERT_EQ(first.size(), b.stars.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].x, b.stars[i].x);
    EXPECT_EQ(first[i].y, b.stars[i].y);
  }
}

}  // namespace
}  // namespace sumbria
