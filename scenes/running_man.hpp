#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas/screen.hpp"
#include "scenes/map_pan.hpp"
#include "scenes/pacing.hpp"

namespace sumbria {

inline constexpr int kRunningManFrames = 150;

// The 25 pictures of his run cycle, in its order.
inline constexpr std::size_t kRunPictureCount = 25;
using RunPictures = std::array<std::string, kRunPictureCount>;

// The picture that frame shows: the pictures follow each other two cycle
// steps apart, each for two frames (0, 0, 2, 2, ... 24, 24, 1, 1, 3, 3, ...).
std::size_t running_man_picture(std::int64_t frame);

// Draws frame's picture in the middle of the screen over whatever is there;
// nothing is cleared, so the last map frame stays around the man.
void running_man_draw(const RunPictures& pictures, std::int64_t frame, Screen& screen);

// How far each row of the pictures reaches, the longest of the 25: what of
// the map the pictures cover. The last row is the ground he runs on.
using RunnerFootprint = std::vector<std::int32_t>;
RunnerFootprint running_man_footprint(const RunPictures& pictures);

// Colours the pictures' footprint by the man's colours, his ground row as the
// ground; what lies around it keeps its colours (the map's: map_pan_paint).
void running_man_paint(const RunnerFootprint& footprint, Screen& screen);

// Shows the scene's frames over the map pan's last frame; false when the
// intro is to stop. When the screen takes a new size, the scene is drawn
// again as if it had begun at that size: that last map frame, then every
// picture shown so far.
bool run_running_man(const RunPictures& pictures, const MapPan& backdrop, Screen& screen,
                     Pacing& pacing);

}  // namespace sumbria
