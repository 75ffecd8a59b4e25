#pragma once

#include <cstdint>
#include <vector>

#include "canvas/screen.hpp"
#include "effects/random.hpp"

namespace sumbria {

// A star's position and velocity in 16.16 fixed point: the high half counts
// whole cells, the low half 65536ths of one. Its cell is (x >> 16, y >> 16).
struct Star {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t vx = 0;  // columns per tick
  std::int32_t vy = 0;  // rows per tick
};

// Stars that burst from the centre of a field in random directions; a star
// that leaves the field starts again from the centre. The field's size may be
// changed directly; it is read when a star moves or respawns.
struct Starfield {
  std::int32_t width = 80;
  std::int32_t height = 25;
  std::vector<Star> stars;
};

// A field of 80 x 25 cells with 10 stars, all spawned at its centre.
Starfield stars_new(Random& random);

// Replaces the stars with count new ones, each spawned in turn at the centre.
// Throws std::invalid_argument for a negative count.
void stars_set_count(Starfield& field, std::int32_t count, Random& random);

// Puts the star at the centre cell's top left corner with a new velocity of
// up to just under two cells a tick on each axis, from four numbers of
// random: the size and sign of vx, then the size and sign of vy.
void stars_respawn(Starfield& field, std::size_t index, Random& random);

// Advances every star by its velocity; a star that leaves the field is
// respawned at once, so it shows at the centre on this tick.
void stars_move(Starfield& field, Random& random);

// Plots every star as an asterisk; stars off the screen are skipped.
void stars_draw(const Starfield& field, Screen& screen);

}  // namespace sumbria
