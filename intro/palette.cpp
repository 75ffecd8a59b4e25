/*
 * Gives characters their colours, from fixed tables for the map, the runner and the ground, and
 * converts hue, saturation and value to RGB. Each table is built on first use and then shared by
 * reference. paint_by_character looks up the characters already on the screen, so the cells must
 * be drawn before it runs.
 */
#include "intro/palette.hpp"

#include <algorithm>

namespace sumbria {
namespace {

void set(CharColours& colours, std::string_view characters, Colour colour) {
  for (const char c : characters) {
    // char may be signed; without the cast a byte above 127 could become a huge index.
    colours[static_cast<unsigned char>(c)] = colour;
  }
}

CharColours make_map_colours() {
  // Characters not set below keep the value-initialized Colour.
  CharColours colours{};
  set(colours, "~", rgb(70, 130, 220));            // waves
  set(colours, ".", rgb(50, 95, 150));             // the graticule
  set(colours, "0123456789", rgb(100, 160, 200));  // its degrees
  set(colours, "_-()/\\|", rgb(235, 220, 165));    // the coast
  set(colours, ":", rgb(225, 185, 100));           // desert
  set(colours, "\"", rgb(175, 170, 90));           // steppe
  set(colours, "=", rgb(125, 185, 80));            // grassland and fields
  set(colours, "&%", rgb(45, 145, 65));            // forest
  set(colours, "#", rgb(235, 245, 255));           // ice
  set(colours, "^", rgb(175, 135, 105));           // mountains
  set(colours, "'", rgb(205, 120, 140));           // borders
  set(colours, "*", rgb(255, 85, 85));             // capitals
  set(colours, "+", rgb(255, 175, 60));            // other cities
  for (char c = 'A'; c <= 'Z'; ++c) {
    set(colours, std::string_view(&c, 1), rgb(250, 245, 230));  // names
    const char lower = static_cast<char>(c - 'A' + 'a');
    set(colours, std::string_view(&lower, 1), rgb(250, 245, 230));
  }
  return colours;
}

CharColours make_runner_colours() {
  CharColours colours{};
  // The printable ASCII characters but the space, 33 to 126; the calls after the loop must stay
  // there, as they overwrite some of these.
  for (int c = 33; c < 127; ++c) {
    colours[static_cast<std::size_t>(c)] = rgb(245, 175, 85);  // his outline
  }
  set(colours, "@", rgb(255, 215, 130));  // the near arm and leg
  set(colours, "#", rgb(235, 150, 70));   // the body
  set(colours, "+", rgb(165, 95, 55));    // the far arm and leg
  return colours;
}

CharColours make_ground_colours() {
  CharColours colours{};
  for (int c = 33; c < 127; ++c) {
    colours[static_cast<std::size_t>(c)] = rgb(200, 200, 190);  // the marks
  }
  set(colours, "-_=", rgb(120, 120, 115));
  return colours;
}

}  // namespace

const CharColours& map_colours() {
  static const CharColours colours = make_map_colours();
  return colours;
}

const CharColours& runner_colours() {
  static const CharColours colours = make_runner_colours();
  return colours;
}

const CharColours& ground_colours() {
  static const CharColours colours = make_ground_colours();
  return colours;
}

void paint_by_character(Screen& screen, const CharColours& colours, std::int32_t x, std::int32_t y,
                        std::int32_t columns, std::int32_t rows) {
  const std::span<Colour> painted = screen_colours(screen);
  // Clips the rectangle to the screen: x = -3 with 10 columns paints columns 0 to 6, and a
  // rectangle wholly outside paints nothing.
  const std::int32_t left = std::max(x, 0);
  const std::int32_t right = std::min(x + columns, screen.columns);
  const std::int32_t top = std::max(y, 0);
  const std::int32_t bottom = std::min(y + rows, screen.rows);
  for (std::int32_t row = top; row < bottom; ++row) {
    const std::size_t start =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.columns);
    for (std::int32_t column = left; column < right; ++column) {
      const std::size_t at = start + static_cast<std::size_t>(column);
      // The low byte of the cell picks the colour, so the index stays within 0 to 255.
      painted[at] = colours[static_cast<std::size_t>(screen.cells[at] & 0xFF)];
    }
  }
}

// Saturation and value run from 0 to 1000, hue in degrees. Hue 90 with both at 1000 gives sector
// 1, within 30, top 255, bottom 0 and falling 255 - 127 = 128, so the colour is rgb(128, 255, 0).
Colour hue_colour(std::int32_t hue, std::int32_t saturation, std::int32_t value) {
  // In C++ the remainder takes the sign of the dividend, so -30 stays -30 and the added 360 brings
  // it to 330.
  const std::int32_t h = (hue % 360 + 360) % 360;
  const std::int32_t sector = h / 60;
  const std::int32_t within = h % 60;  // of 60
  const std::int32_t top = value * 255 / 1000;
  const std::int32_t bottom = top * (1000 - saturation) / 1000;
  const std::int32_t rising = bottom + (top - bottom) * within / 60;
  const std::int32_t falling = top - (top - bottom) * within / 60;
  std::int32_t r = top, g = rising, b = bottom;
  switch (sector) {
    case 0:
      r = top, g = rising, b = bottom;
      break;
    case 1:
      r = falling, g = top, b = bottom;
      break;
    case 2:
      r = bottom, g = top, b = rising;
      break;
    case 3:
      r = bottom, g = falling, b = top;
      break;
    case 4:
      r = rising, g = bottom, b = top;
      break;
    // Sector 5, as h is at most 359.
    default:
      r = top, g = bottom, b = falling;
      break;
  }
  return rgb(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g),
             static_cast<std::uint32_t>(b));
}

}  // namespace sumbria
