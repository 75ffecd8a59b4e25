#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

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
  Clock* clock = nullptr;                   // null: the system's monotonic clock
  MusicOptions music;                       // the module and where it plays
  std::filesystem::path asset_dir;          // empty: the current directory
  std::optional<unsigned> seed;             // none: the time when the dialogue ends
  std::optional<std::int64_t> frame_limit;  // none: until interrupted
};

// Runs the intro: loads the pictures, starts the music, greets, asks for the
// screen and the rate, then plays the map pan, the running man and the
// endless title scene. Returns only when frame_limit is reached (0) or after
// writing why it cannot go on to err (1).
int intro_main(const IntroOptions& options);

}  // namespace sumbria
