/*
 * Keeps the screen in step with its terminal and shows frames at the set pace. A scene calls
 * fit_screen, draws, then calls frame_step, and the two share the fresh flag: the first sets it,
 * the second uses it to choose the lead and clears it.
 */
#include "intro/pacing.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "intro/intro_error.hpp"

namespace sumbria {
namespace {

constexpr std::int64_t kSliceUs = 100'000;

}  // namespace

std::int64_t frame_wait_us(std::int32_t frame_period_us) {
  if (frame_period_us <= 0) {
    return 0;
  }
  const std::int64_t slice_us = std::min<std::int64_t>(kSliceUs, frame_period_us);
  // Rounds up: a period of 333'333 takes 4 slices of 100'000 and waits 733'333, while 40'000 is
  // its own slice and waits 80'000.
  const std::int64_t slices = (frame_period_us + slice_us - 1) / slice_us;
  return frame_period_us + slices * slice_us;
}

bool fit_screen(Pacing& pacing, Screen& screen) {
  // Checked apart from the size, since a terminal brought back at the same size still needs a
  // fresh frame.
  if (pacing.terminal_changed && pacing.terminal_changed()) {
    pacing.fresh = true;
  }
  if (!pacing.terminal_size) {
    return false;
  }
  const ScreenSize size = pacing.terminal_size();
  if (size == ScreenSize{screen.columns, screen.rows}) {
    return false;
  }
  screen_resize(screen, size.columns, size.rows);
  pacing.fresh = true;
  return true;
}

bool frame_step(Pacing& pacing, const Screen& screen) {
  screen_present(screen, pacing.out, pacing.fresh ? pacing.fresh_lead : pacing.lead);
  pacing.fresh = false;
  if (std::ferror(pacing.out)) {
    throw IntroError(std::string("Could not write a frame to standard output: ") +
                     std::strerror(errno) + ".");
  }
  ++pacing.frames_shown;
  const std::int64_t wait_us = frame_wait_us(pacing.frame_period_us);
  if (wait_us > 0) {
    pacing.clock.sleep_until_us(pacing.clock.now_us() + wait_us);
  }
  return !pacing.frame_limit || pacing.frames_shown < *pacing.frame_limit;
}

}  // namespace sumbria
