#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "intro/soundtrack.hpp"
#include "intro/terminal.hpp"
#include "music/clock.hpp"
#include "music/music.hpp"

namespace sumbria {

// Everything the intro takes from the world, so that tests and benchmarks can
// run it in-process. The real program passes its terminal and leaves the
// rest as it is.
struct IntroOptions {
  std::FILE* in = stdin;
  std::FILE* err = stderr;
  Terminal* terminal = nullptr;                           // null: frames scroll on standard output
  Clock* clock = nullptr;                                 // null: the system's monotonic clock
  std::optional<MusicOptions> music = MusicOptions{};     // none: no sound library at all
  SoundtrackStart start_music = start_music_from_module;  // how music, if any, is started
  std::filesystem::path asset_dir;                        // empty: the current directory
  std::optional<unsigned> seed;                           // none: the time when the dialogue ends
  std::optional<std::int64_t> frame_limit;                // none: until interrupted
  std::optional<std::int32_t> frames_per_second;          // given: the rate is not asked for
  bool banner = true;                                     // false: straight to the questions
};

// Runs the intro: loads the pictures, starts the music, greets, asks for the
// screen and the rate that the terminal and the options do not give, then
// plays the map pan, the running man and the endless title scene. Returns
// only when frame_limit is reached (0) or after writing why it cannot go on
// to err (1).
int intro_main(const IntroOptions& options);

}  // namespace sumbria
