/*
 * Plays the running man over the map already on the screen: each frame overprints one picture,
 * repaints the colours if the terminal has them, and passes the screen to the pacing. Nothing is
 * cleared in between, so characters left by earlier pictures stay part of the image, and a resize
 * has to replay them. Drawing and painting take the same origin, which keeps the coloured box on
 * the man.
 */
#include "intro/running_man.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "intro/palette.hpp"

namespace sumbria {

namespace {

// Where a picture's first character lands.
std::int32_t picture_column(const Screen& screen) { return screen.columns / 2 - 4; }
std::int32_t picture_row(const Screen& screen) { return screen.rows / 2 - 6; }

}  // namespace

std::size_t running_man_picture(std::int64_t frame) {
  // Clearing the low bit holds a picture for two frames; with 25 pictures, frames 24 and 25 give
  // 24, then 26 and 27 wrap to 1. An even count would never reach the odd pictures.
  return static_cast<std::size_t>((frame & ~std::int64_t{1}) % std::int64_t{kRunPictureCount});
}

void running_man_draw(const RunPictures& pictures, std::int64_t frame, Screen& screen) {
  screen_print(screen, picture_column(screen), picture_row(screen),
               pictures[running_man_picture(frame)]);
}

ScreenSize running_man_footprint(const RunPictures& pictures) {
  ScreenSize footprint;
  for (const std::string& picture : pictures) {
    const TextBlock block = text_block_new(picture);
    footprint.rows = std::max(footprint.rows, static_cast<std::int32_t>(block.lines.size()));
    for (const std::string_view line : block.lines) {
      footprint.columns = std::max(footprint.columns, static_cast<std::int32_t>(line.size()));
    }
  }
  return footprint;
}

void running_man_paint(ScreenSize footprint, Screen& screen) {
  map_pan_paint(screen);
  // Comes after the map's colours, so that the man's replace them inside his box.
  paint_by_character(screen, runner_colours(), picture_column(screen), picture_row(screen),
                     footprint.columns, footprint.rows);
}

bool run_running_man(const RunPictures& pictures, const MapPan& backdrop, Screen& screen,
                     Pacing& pacing) {
  const ScreenSize footprint = running_man_footprint(pictures);
  for (int frame = 0; frame < kRunningManFrames; ++frame) {
    if (fit_screen(pacing, screen)) {
      map_pan_draw(backdrop, screen);
      for (int earlier = 0; earlier < frame; ++earlier) {
        running_man_draw(pictures, earlier, screen);
      }
    }
    running_man_draw(pictures, frame, screen);
    if (pacing.terminal.in_colour()) {
      running_man_paint(footprint, screen);
    }
    if (!frame_step(pacing, screen)) {
      return false;
    }
  }
  return true;
}

}  // namespace sumbria
