#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "canvas/screen.hpp"
#include "intro/terminal.hpp"
#include "music/clock.hpp"
#include "music/music.hpp"

namespace sumbria {

// Everything the intro takes from the world, so that tests and benchmarks can
// run it in-process. The real program passes the standard streams and leaves
// the rest as it is.
struct IntroOptions {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  Clock* clock = nullptr;                              // null: the system's monotonic clock
  std::optional<MusicOptions> music = MusicOptions{};  // none: no sound library at all
  std::filesystem::path asset_dir;                     // empty: the current directory
  std::optional<unsigned> seed;                        // none: the time when the dialogue ends
  std::optional<std::int64_t> frame_limit;             // none: until interrupted
  std::optional<ScreenSize> screen_size;               // given: the screen is not asked for
  std::optional<std::int32_t> frames_per_second;       // given: the rate is not asked for
  // Set: the screen has the terminal's size, whatever it is at each frame.
  std::function<ScreenSize()> terminal_size;
  // Set: the frames are drawn in place on the terminal's alternate screen,
  // and drawn whole again whenever this says the terminal changed under them.
  std::optional<TerminalControl> alternate_screen;
  std::function<bool()> terminal_changed;
};

// Runs the intro: loads the pictures, starts the music, greets, asks for the
// screen and the rate that the options do not give, then plays the map pan, the running man and the
// endless title scene. Returns only when frame_limit is reached (0) or after
// writing why it cannot go on to err (1).
int intro_main(const IntroOptions& options);

}  // namespace sumbria
