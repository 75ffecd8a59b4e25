#pragma once

#include <cstddef>
#include <cstdint>

#include "canvas/screen.hpp"
#include "intro/assets.hpp"
#include "intro/map_pan.hpp"
#include "intro/pacing.hpp"

namespace sumbria {

inline constexpr int kRunningManFrames = 150;

// The picture that frame shows: the pictures follow each other two cycle
// steps apart, each for two frames (0, 0, 2, 2, ... 24, 24, 1, 1, 3, 3, ...).
std::size_t running_man_picture(std::int64_t frame);

// Draws frame's picture in the middle of the screen over whatever is there;
// nothing is cleared, so the last map frame stays around the man.
void running_man_draw(const RunPictures& pictures, std::int64_t frame, Screen& screen);

// The box that holds every picture, each line of each to its end.
ScreenSize running_man_footprint(const RunPictures& pictures);

// Colours the screen: the map by the map's colours, and the pictures'
// footprint by the man's.
void running_man_paint(ScreenSize footprint, Screen& screen);

// Shows the scene's frames over the map pan's last frame; false when the
// intro is to stop. When the screen takes a new size, the scene is drawn
// again as if it had begun at that size: that last map frame, then every
// picture shown so far.
bool run_running_man(const RunPictures& pictures, const MapPan& backdrop, Screen& screen,
                     Pacing& pacing);

}  // namespace sumbria
