/*
 * Counts frames from a clock origin to tell when the audio taken so far will have played, less the
 * lead.
 */
#include "music/pacer.hpp"

namespace sumbria {

std::int64_t pacer_take(ClockPacer& pacer, std::int64_t now_us, std::int64_t frames,
                        unsigned rate) {
  const auto played_us = [&] { return pacer.frames * 1'000'000 / rate; };
  if (!pacer.origin_us || played_us() < now_us - *pacer.origin_us - pacer.max_behind_us) {
    // Late audio is not caught up: with 10'000 us counted, a call at 300'000 moves the origin to
    // 290'000.
    pacer.origin_us = now_us - played_us();
  }
  pacer.frames += frames;
  return *pacer.origin_us + played_us() - pacer.lead_us;
}

void pacer_release(ClockPacer& pacer) {
  pacer.origin_us.reset();
  pacer.frames = 0;
}

}  // namespace sumbria
