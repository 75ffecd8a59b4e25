/*
 * Makes the baseline frame by composing one freshly resized screen, then writes those ready bytes
 * with a single fwrite and a flush.
 */
#include "bench/floor.hpp"

#include "canvas/screen.hpp"

namespace sumbria {

std::string floor_frame(std::int32_t columns, std::int32_t rows) {
  Screen screen;
  screen_resize(screen, columns, rows);
  std::string frame;
  screen_frame(screen, frame);
  return frame;
}

void floor_present(const std::string& frame, std::FILE* out) {
  std::fwrite(frame.data(), 1, frame.size(), out);
  std::fflush(out);
}

}  // namespace sumbria
