#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>

#include "music/output.hpp"

namespace sumbria {
namespace {

// How much audio the device holds, and how much of it frees up at a time:
// enough to ride out the music thread being held up by a busy machine, and
// a wake-up every few chunks. A device's own limits may make it less (dmix's
// buffer is its configuration's).
constexpr unsigned kBufferUs = 500'000;
constexpr unsigned kPeriodUs = 50'000;
// How long a write waits for room before it looks again, whether it has been
// interrupted among other things; a device that has stopped taking audio
// holds up the music thread, and only it, meanwhile.
constexpr int kWaitMs = 50;

// alsa-lib writes its own lines on standard error, one for every underrun
// among them, which would land in the middle of a frame: the intro reports
// sound failures in its own words.
void ignore_alsa_message(const char* /*file*/, int /*line*/, const char* /*function*/,
                         int /*error*/, const char* /*format*/, ...) {}

class AlsaOutput final : public AudioOutput {
 public:
  AlsaOutput(snd_pcm_t* pcm, unsigned rate) : pcm_(pcm), rate_(rate) {}
  ~AlsaOutput() override { snd_pcm_close(pcm_); }
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  unsigned rate() const override { return rate_; }

  void interrupt() override { interrupted_ = true; }

  // The device is open non-blocking, so that a full buffer is waited for
  // with a timeout rather than in a write that nothing can end. An underrun
  // (the thread was held up for longer than the buffer lasts) or a suspend
  // is recovered from and the same frames written again: none is dropped.
  bool write(const std::int16_t* samples, std::size_t frames) override {
    while (frames > 0) {
      if (interrupted_) {
        return false;
      }
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples, frames);
      if (written == -EAGAIN) {
        const int waited = snd_pcm_wait(pcm_, kWaitMs);
        if (waited < 0 && snd_pcm_recover(pcm_, waited, /*silent=*/1) < 0) {
          return false;
        }
        continue;
      }
      if (written < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(written), /*silent=*/1) < 0) {
          return false;
        }
        continue;
      }
      samples += written * 2;
      frames -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // What is still to be heard before the next frame written would be. A
  // device that cannot tell counts as holding none, as it does in an underrun.
  std::int64_t held_frames() override {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) {
      return 0;
    }
    return delay;
  }

 private:
  snd_pcm_t* pcm_;
  unsigned rate_;
  std::atomic<bool> interrupted_{false};
};

// Sets 16-bit interleaved stereo near the mixer's rate, a short buffer, and
// a start once the buffer is nearly full, so that the first moments of
// music do not run dry. Returns 0 or a negative error code.
int configure(snd_pcm_t* pcm, unsigned& rate) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned buffer_us = kBufferUs;
  unsigned period_us = kPeriodUs;
  int error = snd_pcm_hw_params_any(pcm, hw);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, 2);
  if (error >= 0) error = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
  if (error >= 0) error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  if (error >= 0) error = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
  if (error >= 0) error = snd_pcm_hw_params(pcm, hw);
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t period_frames = 0;
  if (error >= 0) error = snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
  if (error >= 0) error = snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
  if (error < 0) {
    return error;
  }
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  error = snd_pcm_sw_params_current(pcm, sw);
  if (error >= 0) {
    const snd_pcm_uframes_t start =
        buffer_frames > period_frames ? buffer_frames - period_frames : buffer_frames;
    error = snd_pcm_sw_params_set_start_threshold(pcm, sw, start);
  }
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames);
  if (error >= 0) error = snd_pcm_sw_params(pcm, sw);
  return error;
}

}  // namespace

MusicResult<std::unique_ptr<AudioOutput>> open_alsa_output() {
  snd_lib_error_set_handler(ignore_alsa_message);
  snd_pcm_t* pcm = nullptr;
  int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    return MusicFailure{MusicFault::no_output, snd_strerror(error)};
  }
  unsigned rate = kMixRate;
  error = configure(pcm, rate);
  // The mixer keeps its rate in 16 bits; a device that plays none of those
  // rates near the one asked for is no device for music.
  if (error >= 0 && (rate < 8'000 || rate > 65'535)) {
    error = -EINVAL;
  }
  if (error < 0) {
    snd_pcm_close(pcm);
    return MusicFailure{MusicFault::no_output, snd_strerror(error)};
  }
  return std::unique_ptr<AudioOutput>(std::make_unique<AlsaOutput>(pcm, rate));
}

}  // namespace sumbria
