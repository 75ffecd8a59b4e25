#pragma once

#include <string>

namespace sumbria {

// Writes a one-pattern, four-channel module that holds a looped square tone
// on its first channel from the first row to the last, at six ticks a row and
// 125 beats per minute (0.12 s a row), then ends by itself.
void write_test_module(const std::string& path, int rows);

// Seconds of song in a module made by write_test_module.
constexpr double test_module_seconds(int rows) { return rows * 0.12; }

}  // namespace sumbria
