#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sumbria {

// Where the mixed music goes: interleaved 16-bit stereo frames at the
// output's own rate. An output is written to until it is full, and a write
// then waits until the output has played enough to take the rest, so the
// music is paced by the clock of whatever plays it, not by the system's: a
// sound card that runs a little fast or slow takes its audio a little faster
// or slower, and no amount of drift can empty or overfill it.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Frames a second the output plays; the mixer mixes at this rate.
  virtual unsigned rate() const = 0;

  // Plays frames (two samples each, left then right) after everything
  // written before, returning once the output has taken them all. False once
  // the output has failed for good (its server gone, its device unplugged).
  virtual bool write(const std::int16_t* samples, std::size_t frames) = 0;
};

// The rate the mixer asks an output for.
inline constexpr unsigned kMixRate = 44'100;

// A PulseAudio server, which PipeWire's pipewire-pulse also is. Null, with
// the reason in reason, when no server answers.
std::unique_ptr<AudioOutput> open_pulse_output(std::string& reason);

// ALSA's default device, which is a sound card, its software mixer, or a
// sound server's ALSA plugin. Null, with the reason in reason, when it
// cannot be opened for 16-bit stereo.
std::unique_ptr<AudioOutput> open_alsa_output(std::string& reason);

// Takes audio at the pace it would play on a card that keeps the system's
// time, and drops it: the music advances as if it were heard.
std::unique_ptr<AudioOutput> open_silent_output();

}  // namespace sumbria
