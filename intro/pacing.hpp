#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "canvas/screen.hpp"
#include "music/clock.hpp"

namespace sumbria {

// What every scene needs to show a frame and wait for the next.
struct Pacing {
  std::FILE* out;
  Clock& clock;
  std::int32_t frame_period_us = 0;
  // Stops the intro after this many frames; the real intro runs until it is
  // interrupted. Tests and benchmarks set it.
  std::optional<std::int64_t> frame_limit;
  std::int64_t frames_shown = 0;
  // What starts each frame, and what starts the first one and the first
  // after the terminal changed under it (see screen_frame).
  std::string_view lead = kScrollingLead;
  std::string_view fresh_lead = kScrollingLead;
  // For a screen that follows the terminal: the terminal's size now.
  std::function<ScreenSize()> terminal_size{};
  // Whether the terminal was resized, or brought back after a stop, since
  // this was last asked.
  std::function<bool()> terminal_changed{};
  bool fresh = true;  // the next frame is the first, or the first after a change
};

// How long a frame waits after it is shown: one frame period, then one more
// rounded up to whole 100 ms slices, so that a frame lasts about two periods
// and, below 10 frames a second, a little more.
std::int64_t frame_wait_us(std::int32_t frame_period_us);

// Called before each frame is drawn. A screen that follows the terminal
// takes the terminal's size when it has changed, and is then blank: true
// then, and the scene lays itself out again for the new size.
bool fit_screen(Pacing& pacing, Screen& screen);

// Presents the finished screen, then waits frame_wait_us. Returns false once
// frame_limit frames have been shown. Throws IntroError when the frame could
// not be written.
bool frame_step(Pacing& pacing, const Screen& screen);

}  // namespace sumbria
