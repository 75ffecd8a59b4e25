#pragma once

#include <cstdint>
#include <optional>

#include "canvas/screen.hpp"
#include "common/clock.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// How the frames follow each other.
struct PacingSettings {
  std::int32_t frame_period_us = 0;
  // Stops the intro after this many frames; the real intro runs until it is
  // interrupted. Tests and benchmarks set it.
  std::optional<std::int64_t> frame_limit;
};

// What every scene needs to show a frame and wait for the next.
struct Pacing {
  Viewer& viewer;
  Clock& clock;
  PacingSettings settings;
  std::int64_t frames_shown = 0;
};

// How long a frame waits after it is shown: one frame period, then one more
// rounded up to whole 100 ms slices, so that a frame lasts about two periods
// and, below 10 frames a second, a little more.
std::int64_t frame_wait_us(std::int32_t frame_period_us);

// Called before each frame is drawn: see Viewer::fit. True when the screen
// took a new size and the scene is to lay itself out again.
bool fit_screen(Pacing& pacing, Screen& screen);

// Shows the finished screen to the viewer, then waits frame_wait_us.
// Returns false once frame_limit frames have been shown, or when the viewer
// pressed a key that ends the show. Throws IntroError when the frame could
// not be written.
bool frame_step(Pacing& pacing, const Screen& screen);

}  // namespace sumbria
