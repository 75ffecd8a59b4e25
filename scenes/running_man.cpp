#include "scenes/running_man.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "scenes/palette.hpp"

namespace sumbria {

namespace {

// Where a picture's first character lands.
std::int32_t picture_column(const Screen& screen) { return screen.columns / 2 - 4; }
std::int32_t picture_row(const Screen& screen) { return screen.rows / 2 - 6; }

// In colour the map dims behind him over the scene's first frames, as a
// light falls on him.
constexpr std::int32_t kDimFrames = 8;

}  // namespace

std::size_t running_man_picture(std::int64_t frame) {
  return static_cast<std::size_t>((frame & ~std::int64_t{1}) % std::int64_t{kRunPictureCount});
}

void running_man_draw(const RunPictures& pictures, std::int64_t frame, Screen& screen) {
  screen_print(screen, picture_column(screen), picture_row(screen),
               pictures[running_man_picture(frame)]);
}

RunnerFootprint running_man_footprint(const RunPictures& pictures) {
  RunnerFootprint footprint;
  for (const std::string& picture : pictures) {
    const TextBlock block = text_block_new(picture);
    footprint.resize(std::max(footprint.size(), block.lines.size()));
    for (std::size_t row = 0; row < block.lines.size(); ++row) {
      footprint[row] = std::max(footprint[row], static_cast<std::int32_t>(block.lines[row].size()));
    }
  }
  // A picture whose file ends with a newline has an empty last line.
  while (!footprint.empty() && footprint.back() == 0) {
    footprint.pop_back();
  }
  return footprint;
}

void running_man_paint(const RunnerFootprint& footprint, Screen& screen) {
  const std::int32_t x = picture_column(screen);
  const std::int32_t y = picture_row(screen);
  palette_install(screen, runner_palette());
  palette_install(screen, ground_palette());
  for (std::size_t row = 0; row < footprint.size(); ++row) {
    const bool ground = row + 1 == footprint.size();
    paint_by_character(screen, ground ? ground_palette() : runner_palette(), x,
                       y + static_cast<std::int32_t>(row), footprint[row], 1);
  }
}

bool run_running_man(const RunPictures& pictures, const MapPan& backdrop, Screen& screen,
                     Pacing& pacing) {
  const RunnerFootprint footprint = running_man_footprint(pictures);
  for (int frame = 0; frame < kRunningManFrames; ++frame) {
    const bool resized = fit_screen(pacing, screen);
    if (resized) {
      map_pan_draw(backdrop, screen);
      for (int earlier = 0; earlier < frame; ++earlier) {
        running_man_draw(pictures, earlier, screen);
      }
    }
    running_man_draw(pictures, frame, screen);
    if (pacing.viewer.in_colour()) {
      // Around him the map keeps its characters and their colours for the
      // whole scene; only the palette dims them.
      palette_install_mix(screen, map_palette(), map_palette_dimmed(), std::min(frame, kDimFrames),
                          kDimFrames);
      running_man_paint(footprint, screen);
    }
    if (!frame_step(pacing, screen)) {
      return false;
    }
  }
  return true;
}

}  // namespace sumbria
