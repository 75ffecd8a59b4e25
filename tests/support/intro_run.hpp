#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "intro/intro.hpp"
#include "music/music.hpp"

namespace sumbria {

// What one in-process run of the intro wrote, returned and slept.
struct IntroRun {
  int status = 0;
  std::string out;
  std::string err;
  std::int64_t slept_us = 0;
};

// Runs the whole intro on a fake clock: the dialogue answered with input, the
// pictures from asset_dir, the given music, the random generator seeded with
// seed, stopping after frame_limit frames.
IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, unsigned seed, std::int64_t frame_limit);

// The same with the options changed by adjust before the run.
IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, unsigned seed, std::int64_t frame_limit,
                   const std::function<void(IntroOptions&)>& adjust);

}  // namespace sumbria
