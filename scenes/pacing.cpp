/*
 * Shows a scene's frames one by one, counting each and then holding it on the viewer for a time
 * worked out from the frame period.
 */
#include "scenes/pacing.hpp"

#include <algorithm>

namespace sumbria {
namespace {

constexpr std::int64_t kSliceUs = 100'000;

}  // namespace

std::int64_t frame_wait_us(std::int32_t frame_period_us) {
  if (frame_period_us <= 0) {
    return 0;
  }
  // A period under 100 ms is its own slice, so 40,000 us waits exactly 80,000; 250,000 takes three
  // slices and waits 550,000.
  const std::int64_t slice_us = std::min<std::int64_t>(kSliceUs, frame_period_us);
  const std::int64_t slices = (frame_period_us + slice_us - 1) / slice_us;
  return frame_period_us + slices * slice_us;
}

bool fit_screen(Pacing& pacing, Screen& screen) { return pacing.viewer.fit(screen); }

bool frame_step(Pacing& pacing, const Screen& screen) {
  pacing.viewer.show(screen);
  // Counted before the wait, so a frame whose wait is cut short still counts.
  ++pacing.frames_shown;
  const std::int64_t wait_us = frame_wait_us(pacing.settings.frame_period_us);
  if (!pacing.viewer.wait_until(pacing.clock, pacing.clock.now_us() + wait_us)) {
    return false;
  }
  return !pacing.settings.frame_limit || pacing.frames_shown < *pacing.settings.frame_limit;
}

}  // namespace sumbria
