#pragma once

#include <string>

namespace sumbria {

// Puts at path the test module of the given length in rows, as
// tests/tools/make_steady_module.py --rows made it at build time: a looped
// square tone on the first two channels, left and right, from the first row
// to the last, at six ticks a row and 125 beats per minute (0.12 s a row),
// then the song ends by itself. The build makes the lengths listed in
// tests/support/CMakeLists.txt; any other throws std::invalid_argument.
void write_test_module(const std::string& path, int rows);

// Puts at path the 64-row test module as an S3M, as
// tests/tools/make_steady_module.py --rows 64 --sample-mib 1 made it: the
// same song, its sample 1 MiB of the same square wave at 16 bits.
void write_test_s3m(const std::string& path);

// Seconds of song in a module made by write_test_module.
constexpr double test_module_seconds(int rows) { return rows * 0.12; }

}  // namespace sumbria
