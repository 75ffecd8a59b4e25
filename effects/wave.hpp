#pragma once

#include <array>
#include <cstdint>

namespace sumbria {

// One full sine-like wave of 1024 steps, the intro's only source of periodic
// motion. Each half-wave spans 511 steps with a repeated zero at each
// crossing (entries 511 and 512, 1023 and 0); the peak is 32766.
// Every user keeps its own index into it, from 0 to size - 1, and wraps it
// by size after each step.
struct WaveTable {
  static constexpr std::int16_t size = 1024;
  std::array<std::int16_t, size> entries{};
};

// The table, built on first use and read-only after.
const WaveTable& wave_table();

// The entry at index; an index outside 0..1023 wraps around the table.
std::int16_t wave_at(std::int32_t index);

}  // namespace sumbria
