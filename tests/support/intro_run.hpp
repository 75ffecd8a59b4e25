#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/colour.hpp"
#include "soundtrack/soundtrack.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// What one in-process run of the intro wrote, returned and slept.
struct IntroRun {
  int status = 0;
  std::string out;
  std::string err;
  std::int64_t slept_us = 0;
};

// What a run may set beyond the dialogue's answers: the viewer's screen
// choice, the terminal a following screen reads its size from and the
// colours it shows, the rate, and a hook called after each sleep with the
// count of sleeps so far.
struct IntroRunSetup {
  ScreenChoice screen = AskSize{};
  int window_fd = -1;
  std::optional<ColourCodes> colours;
  std::optional<std::int32_t> frames_per_second;
  std::function<void(std::int64_t)> after_sleep;
};

// Runs the whole intro on a fake clock, watched by a stream viewer: the
// dialogue answered with input, the pictures from asset_dir, the given music
// played in-process, the random generator seeded with seed, stopping after
// frame_limit frames.
IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const SoundtrackOptions& music, unsigned seed, std::int64_t frame_limit,
                   const IntroRunSetup& setup = {});

}  // namespace sumbria
