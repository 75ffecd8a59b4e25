#include "scenes/map_pan.hpp"

#include "effects/text.hpp"
#include "effects/wave.hpp"
#include "scenes/palette.hpp"

namespace sumbria {
namespace {

// A wave entry as a cell offset of -128 to 127.
std::int32_t offset_at(std::int32_t phase) { return wave_at(phase) >> 8; }

}  // namespace

MapPan map_pan_new(std::string_view map_text, Random& random) {
  MapPan pan;
  pan.map_text = map_text;
  pan.map_lines = text_block_new(map_text);
  pan.map_width = text_max_width(map_text);
  pan.map_height = text_line_count(map_text);
  pan.column_phase = random_next(random) % WaveTable::size;
  pan.row_phase = random_next(random) % WaveTable::size;
  return pan;
}

void map_pan_colour(MapPan& pan) {
  pan.map_entries = entry_block_new(pan.map_lines, map_palette().entry);
}

void map_pan_draw(const MapPan& pan, Screen& screen) {
  screen_clear(screen, ' ');
  const std::int32_t column = (screen.columns - pan.map_width) / 2 + offset_at(pan.column_phase);
  const std::int32_t row = (screen.rows - pan.map_height) / 2 + offset_at(pan.row_phase);
  // In colour, the cells take their entries as they are drawn, so a frame
  // needs no painting.
  if (pan.map_entries.starts.empty()) {
    screen_print_block(screen, column, row, pan.map_lines);
  } else {
    screen_print_block_coloured(screen, column, row, pan.map_lines, pan.map_entries);
  }
}

void map_pan_paint(Screen& screen) { palette_install(screen, map_palette()); }

void map_pan_advance(MapPan& pan) {
  pan.column_phase = (pan.column_phase + 6) % WaveTable::size;
  pan.row_phase = (pan.row_phase + 4) % WaveTable::size;
}

bool run_map_pan(MapPan& pan, Screen& screen, Pacing& pacing) {
  if (pacing.viewer.in_colour() && pan.map_entries.starts.empty()) {
    map_pan_colour(pan);
  }
  for (int frame = 0; frame < kMapPanFrames; ++frame) {
    if (frame > 0) {
      map_pan_advance(pan);
    }
    // Every frame is drawn whole, at whatever size the screen has.
    fit_screen(pacing, screen);
    map_pan_draw(pan, screen);
    if (pacing.viewer.in_colour()) {
      map_pan_paint(screen);
    }
    if (!frame_step(pacing, screen)) {
      return false;
    }
  }
  return true;
}

}  // namespace sumbria
