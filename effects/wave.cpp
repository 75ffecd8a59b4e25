#include "effects/wave.hpp"

#include <cmath>

namespace sumbria {
namespace {

WaveTable build_wave_table() {
  WaveTable table;
  auto& entries = table.entries;
  // Every step in single precision: a handful of entries lie within a
  // thousandth of a rounding edge, and the frames depend on each of them.
  constexpr float kTwoPi = 6.28318530717958647692f;
  for (std::size_t k = 0; k < 256; ++k) {
    const float angle = kTwoPi * static_cast<float>(k) / 1024.0f;
    const float value = 32767.0f * std::sin(angle) + 0.5f;
    entries[k] = static_cast<std::int16_t>(std::floor(value));
  }
  for (std::size_t k = 256; k < 512; ++k) {
    entries[k] = entries[511 - k];
  }
  for (std::size_t k = 512; k < 1024; ++k) {
    entries[k] = static_cast<std::int16_t>(-entries[k - 512]);
  }
  return table;
}

}  // namespace

const WaveTable& wave_table() {
  static const WaveTable table = build_wave_table();
  return table;
}

std::int16_t wave_at(std::int32_t index) {
  const std::int32_t wrapped = (index % WaveTable::size + WaveTable::size) % WaveTable::size;
  return wave_table().entries[static_cast<std::size_t>(wrapped)];
}

}  // namespace sumbria
