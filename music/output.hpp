#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "music/result.hpp"

namespace sumbria {

// Where the mixed music goes: interleaved 16-bit stereo frames at the
// output's own rate. An output is written to until it is full, and a write
// then waits until the output has played enough to take the rest, so the
// music is paced by the clock of whatever plays it, not by the system's: a
// sound card that runs a little fast or slow takes its audio a little faster
// or slower, and no amount of drift can empty or overfill it. An output that
// plays nothing in real time never fills up; it says so by holding nothing,
// and the music player holds the music to the system's clock instead.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Frames a second the output plays; the mixer mixes at this rate.
  virtual unsigned rate() const = 0;

  // Plays frames (two samples each, left then right) after everything
  // written before, returning once the output has taken them all. False once
  // the output has failed for good (its server gone, its device unplugged)
  // or has been interrupted.
  virtual bool write(const std::int16_t* samples, std::size_t frames) = 0;

  // Frames written that the output holds and has not played yet, by its own
  // count: what a card has in its buffer, or a server in its stream. An
  // output that plays in real time holds at least the end of what it has
  // just taken; one that holds none of it right after a write has played
  // nothing in real time (alsa-lib's null device drops it at once). Asked by
  // the thread that writes.
  virtual std::int64_t held_frames() = 0;

  // Ends a write that waits, from any thread, soon (within one of the
  // output's periods at most); every write from then on fails at once.
  virtual void interrupt() = 0;
};

// The rate the mixer asks an output for.
inline constexpr unsigned kMixRate = 44'100;

// A PulseAudio server, which PipeWire's pipewire-pulse also is. Fails with
// no_output and libpulse's reason, or with stuck_output when the server is
// there but did not answer in time (stopped or hung, which ALSA's default
// device may well lead to as well).
MusicResult<std::unique_ptr<AudioOutput>> open_pulse_output();

// ALSA's default device, which is a sound card, its software mixer, or a
// sound server's ALSA plugin, for 16-bit stereo. Fails with no_output and
// alsa-lib's reason.
MusicResult<std::unique_ptr<AudioOutput>> open_alsa_output();

// Takes audio at the pace it would play on a card that keeps the system's
// time, and drops it: the music advances as if it were heard. It holds
// nothing.
std::unique_ptr<AudioOutput> open_silent_output();

}  // namespace sumbria
