#pragma once

#include <cstdint>

namespace sumbria {

// The largest screen and the fastest rate that anything may ask for. They
// keep every later computation in range: star positions are 16.16 fixed
// point in 32 bits, and a grid of the largest size takes 64 MiB. A rate above
// 1000000 frames per second is allowed and simply shows frames without
// waiting.
inline constexpr std::int32_t kMaxColumns = 4096;
inline constexpr std::int32_t kMaxRows = 4096;
inline constexpr std::int32_t kMaxFramesPerSecond = 1'000'000'000;

// What a telnet viewer's window or answers may ask of the program: a screen
// of a few megabytes at most, and a rate a fifth of a core keeps up with.
inline constexpr std::int32_t kTelnetMaxColumns = 1000;
inline constexpr std::int32_t kTelnetMaxRows = 500;
inline constexpr std::int32_t kTelnetMaxFramesPerSecond = 100;

}  // namespace sumbria
