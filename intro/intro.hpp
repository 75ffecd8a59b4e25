#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/clock.hpp"
#include "intro/dialogue.hpp"
#include "soundtrack/soundtrack.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// Everything the intro takes from the world, so that tests and benchmarks can
// run it in-process. The real program passes its viewer and leaves the rest
// as it is.
struct IntroOptions {
  std::FILE* err = stderr;
  Viewer* viewer = nullptr;  // null: standard input and output, scrolling
  Clock* clock = nullptr;    // null: the system's monotonic clock
  std::optional<SoundtrackOptions> music = SoundtrackOptions{};  // none: no sound library at all
  MusicEntryFinder find_music = music_from_module;          // where the music, if any, plays from
  std::filesystem::path asset_dir;                          // empty: the current directory
  std::optional<unsigned> seed;                             // none: the time when the dialogue ends
  std::optional<std::int64_t> frame_limit;                  // none: until interrupted
  std::optional<std::int32_t> frames_per_second;            // given: the rate is not asked for
  std::optional<BannerLook> banner = BannerLook::coloured;  // none: straight to the questions
};

// Runs the intro: loads the pictures, starts the music, greets, asks for the
// screen and the rate that the viewer and the options do not give, then
// plays the map pan, the running man and the endless title scene. Returns
// only when frame_limit is reached or the viewer ended the show (0), or after
// writing why it cannot go on to err (1).
int intro_main(const IntroOptions& options);

}  // namespace sumbria
