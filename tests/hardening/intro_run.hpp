#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "music/music.hpp"

namespace sumbria {

// What one in-process run of the intro wrote and returned.
struct IntroRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the whole intro on a fake clock with the given answers, assets and
// module, stopping after frame_limit frames.
IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, std::int64_t frame_limit);

// What follows the last prompt of the dialogue: the frames. Fails the calling
// test (and returns nothing) when the rate menu's prompt is not in out.
std::string frames_after_dialogue(const std::string& out);

}  // namespace sumbria
