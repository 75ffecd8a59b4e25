#include "intro/running_man.hpp"

namespace sumbria {

std::size_t running_man_picture(std::int64_t frame) {
  return static_cast<std::size_t>((frame & ~std::int64_t{1}) % std::int64_t{kRunPictureCount});
}

void running_man_draw(const RunPictures& pictures, std::int64_t frame, Screen& screen) {
  screen_print(screen, screen.columns / 2 - 4, screen.rows / 2 - 6,
               pictures[running_man_picture(frame)]);
}

bool run_running_man(const RunPictures& pictures, const MapPan& backdrop, Screen& screen,
                     Pacing& pacing) {
  for (int frame = 0; frame < kRunningManFrames; ++frame) {
    if (fit_screen(pacing, screen)) {
      map_pan_draw(backdrop, screen);
      for (int earlier = 0; earlier < frame; ++earlier) {
        running_man_draw(pictures, earlier, screen);
      }
    }
    running_man_draw(pictures, frame, screen);
    if (!frame_step(pacing, screen)) {
      return false;
    }
  }
  return true;
}

}  // namespace sumbria
