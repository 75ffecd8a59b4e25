#pragma once

#include <cstdint>
#include <string_view>

#include "canvas/colour.hpp"
#include "canvas/screen.hpp"
#include "effects/random.hpp"
#include "scenes/pacing.hpp"

namespace sumbria {

inline constexpr int kMapPanFrames = 200;

// The opening scene: a map larger than the screen drifts under it along a
// wave path, up to 128 cells either way from its centred position.
struct MapPan {
  std::string_view map_text;  // owned by the caller
  TextBlock map_lines;        // map_text cut into lines once, so a frame reads only what it shows
  // Its characters' entries, once map_pan_colour has given them; until then
  // it is drawn plain.
  EntryBlock map_entries;
  std::int32_t map_width = 0;
  std::int32_t map_height = 0;
  std::int32_t column_phase = 0;  // wave table index of the horizontal offset
  std::int32_t row_phase = 0;     // wave table index of the vertical offset
};

// Measures the map and starts at a random point of the path: the column
// phase from one number of random, then the row phase from the next.
MapPan map_pan_new(std::string_view map_text, Random& random);

// From then on, the pan draws each character of the map with its colour
// beside it.
void map_pan_colour(MapPan& pan);

// Clears the screen and draws the map at the pan's current offsets, in
// colour once map_pan_colour has been called.
void map_pan_draw(const MapPan& pan, Screen& screen);

// Puts the map's colours into the screen's palette.
void map_pan_paint(Screen& screen);

// Moves along the path: 6 steps of the wave across, 4 down.
void map_pan_advance(MapPan& pan);

// Shows the scene's frames, leaving pan at the last one shown; false when
// the intro is to stop.
bool run_map_pan(MapPan& pan, Screen& screen, Pacing& pacing);

}  // namespace sumbria
