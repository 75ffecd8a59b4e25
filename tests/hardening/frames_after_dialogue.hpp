#pragma once

#include <string>

namespace sumbria {

// What follows the last prompt of the dialogue: the frames. Fails the calling
// test (and returns nothing) when the rate menu's prompt is not in out.
std::string frames_after_dialogue(const std::string& out);

}  // namespace sumbria
