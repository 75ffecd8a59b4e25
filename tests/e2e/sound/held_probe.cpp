// Writes silence to one of the music's outputs for a while, as the music
// player does, and says after every write what the output holds:
//     held_probe pulse|alsa SECONDS
// One line per write: microseconds since the first write began, frames
// written in all, frames the output says it holds.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "music/output.hpp"

int main(int argc, char** argv) {
  using namespace sumbria;
  const std::string name = argc == 3 ? argv[1] : "";
  if (name != "pulse" && name != "alsa") {
    std::fprintf(stderr, "usage: held_probe pulse|alsa SECONDS\n");
    return 2;
  }
  const auto run_us = static_cast<std::int64_t>(std::stod(argv[2]) * 1e6);
  MusicResult<std::unique_ptr<AudioOutput>> opened =
      name == "pulse" ? open_pulse_output() : open_alsa_output();
  if (!opened) {
    std::fprintf(stderr, "held_probe: the output did not open: %s\n",
                 opened.failure().reason.c_str());
    return 1;
  }
  AudioOutput& output = *opened.value();
  // As much as the mixer mixes at a time.
  constexpr std::size_t kChunkFrames = 1024;
  const std::vector<std::int16_t> chunk(2 * kChunkFrames);
  SystemClock clock;
  const std::int64_t start_us = clock.now_us();
  std::int64_t written = 0;
  for (std::int64_t now_us = start_us; now_us - start_us < run_us; now_us = clock.now_us()) {
    if (!output.write(chunk.data(), kChunkFrames)) {
      std::fprintf(stderr, "held_probe: a write failed\n");
      return 1;
    }
    written += static_cast<std::int64_t>(kChunkFrames);
    const std::int64_t held = output.held_frames();
    std::printf("%lld %lld %lld\n", static_cast<long long>(clock.now_us() - start_us),
                static_cast<long long>(written), static_cast<long long>(held));
  }
  return 0;
}
