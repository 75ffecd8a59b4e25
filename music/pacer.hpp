#pragma once

#include <cstdint>
#include <optional>

namespace sumbria {

// Audio that nothing plays in real time, held to the system's clock as a card
// that keeps the system's time would take it, so that the music advances as
// if it were heard rather than as fast as a core can mix it.
struct ClockPacer {
  // How far the audio may run ahead of the clock, in microseconds.
  std::int64_t lead_us = 0;
  // Audio further behind the clock than this (the process was stopped) is
  // taken up from where it is instead of being rushed through.
  std::int64_t max_behind_us = 250'000;
  std::optional<std::int64_t> origin_us;  // the clock time at which the first frame counted played
  std::int64_t frames = 0;                // counted since
};

// Counts frames more, at rate frames a second (the same at every call),
// handed over at now_us, and returns the clock time until which whoever
// handed them over waits for them to be no more than the lead ahead; at or
// before now_us when they are not ahead that far.
std::int64_t pacer_take(ClockPacer& pacer, std::int64_t now_us, std::int64_t frames, unsigned rate);

// Forgets the audio counted so far: a clock of its own played it.
void pacer_release(ClockPacer& pacer);

}  // namespace sumbria
