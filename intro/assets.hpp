#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "scenes/running_man.hpp"

namespace sumbria {

// Only this much of a run picture file is used; the rest is cut off.
inline constexpr std::size_t kRunPictureMaxBytes = 615;

// The text pictures the scenes draw, read from their files once at start.
struct Assets {
  std::string map_text;
  RunPictures run_pictures;
};

inline constexpr const char* kMapFileName = "WorldMap.txt";

// "manRun00.txt" to "manRun0o.txt": "manRun0", then 0 to 9 and a to o.
std::string run_picture_file_name(std::size_t index);

// Where the program finds its assets by default: the data folder it was
// installed with, found from where the running program is, when that folder
// holds the map; otherwise empty, for the current directory, which is where
// the program as built reads them.
std::filesystem::path default_asset_dir();

// Reads the map whole and the first kRunPictureMaxBytes of each run picture
// from dir (empty: the current directory). Throws IntroError naming the first
// file that cannot be read.
Assets load_assets(const std::filesystem::path& dir);

}  // namespace sumbria
