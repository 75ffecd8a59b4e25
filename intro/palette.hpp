#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "canvas/colour.hpp"
#include "canvas/screen.hpp"

namespace sumbria {

// A colour for each character a picture may hold: the pictures stay plain
// text, and what a character means in a scene decides how it is shown.
using CharColours = std::array<Colour, 256>;

// The map's: the sea's waves and graticule blue, the coast sand, each land
// cover its own, borders, cities and names picked out.
const CharColours& map_colours();

// The running man's: his near limbs bright, his body a shade deeper, his far
// limbs darker, as a light in front of him would show them.
const CharColours& runner_colours();

// His ground's: a grey line, its marks lighter.
const CharColours& ground_colours();

// Paints every cell of the columns x rows box at (x, y) that lies on the
// grid by its character; cells off the grid are skipped.
void paint_by_character(Screen& screen, const CharColours& colours, std::int32_t x, std::int32_t y,
                        std::int32_t columns, std::int32_t rows);

// The colour at hue degrees round the colour wheel (any whole number), at
// the given saturation and value, each in thousandths.
Colour hue_colour(std::int32_t hue, std::int32_t saturation, std::int32_t value);

}  // namespace sumbria
