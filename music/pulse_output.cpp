#include <pulse/pulseaudio.h>

#include <algorithm>

#include "music/output.hpp"

namespace sumbria {
namespace {

// How much audio the server holds for the intro: enough to ride out the
// music thread being held up for a good fraction of it by a busy machine.
constexpr pa_usec_t kBufferUs = 400'000;
// The server asks for more audio once this much has room: a few chunks at a
// time, rather than a wake-up of the music thread for each of its cycles.
constexpr pa_usec_t kRequestUs = 50'000;
// A server that has not answered by then is stuck (stopped, or hung): the
// intro goes on without it rather than wait before its first question.
constexpr pa_usec_t kConnectTimeoutUs = 5'000'000;
// 16-bit stereo.
constexpr std::size_t kFrameBytes = 2 * sizeof(std::int16_t);

// A playback stream on libpulse's threaded main loop. Every call into
// libpulse holds the loop's lock; the loop's thread signals whenever the
// context or the stream changes state or the stream wants more audio, and
// whoever waits on the loop then looks again.
class PulseOutput final : public AudioOutput {
 public:
  PulseOutput() = default;
  ~PulseOutput() override { close(); }
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Connects to the default server and opens a stream on its default sink.
  MusicResult<> open();

  unsigned rate() const override { return kMixRate; }

  // Writes as much as the server has room for, and waits for room for the rest.
  bool write(const std::int16_t* samples, std::size_t frames) override;

  std::int64_t held_frames() override;

  void interrupt() override {
    pa_threaded_mainloop_lock(loop_);
    interrupted_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  static void signal_loop(pa_context* /*context*/, void* output) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(output)->loop_, 0);
  }
  static void signal_loop(pa_stream* /*stream*/, void* output) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(output)->loop_, 0);
  }
  static void signal_loop(pa_stream* /*stream*/, std::size_t /*bytes*/, void* output) {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(output)->loop_, 0);
  }
  static void time_out(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const timeval* /*when*/,
                       void* output) {
    auto* self = static_cast<PulseOutput*>(output);
    self->timed_out_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }
  // Waits, the lock held, until ready(), or until the context or stream
  // failed, the connection timed out or the output was interrupted; whether
  // it became ready.
  template <typename Ready>
  bool wait_until(Ready ready);
  // Why the connection or the stream is not ready, the lock held.
  MusicFailure failure() const;
  void close();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timed_out_ = false;
  bool interrupted_ = false;  // under the loop's lock
};

MusicFailure PulseOutput::failure() const {
  if (timed_out_) {
    return {MusicFault::stuck_output, "the sound server did not answer"};
  }
  return {MusicFault::no_output,
          pa_strerror(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL)};
}

template <typename Ready>
bool PulseOutput::wait_until(Ready ready) {
  for (;;) {
    if (ready()) {
      return true;
    }
    const pa_context_state_t context = pa_context_get_state(context_);
    const bool stream_failed =
        stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    if (!PA_CONTEXT_IS_GOOD(context) || stream_failed || timed_out_ || interrupted_) {
      return false;
    }
    pa_threaded_mainloop_wait(loop_);
  }
}

MusicResult<> PulseOutput::open() {
  const MusicFailure internal{MusicFault::no_output, pa_strerror(PA_ERR_INTERNAL)};
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    return internal;
  }
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  context_ = pa_context_new(api, "Sumbria");
  if (context_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
    return internal;
  }
  pa_threaded_mainloop_lock(loop_);
  pa_context_set_state_callback(context_, signal_loop, this);
  timeval deadline{};
  pa_time_event* timer = api->time_new(
      api, pa_timeval_add(pa_gettimeofday(&deadline), kConnectTimeoutUs), time_out, this);
  bool ready = pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 &&
               wait_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  if (ready) {
    const pa_sample_spec format{PA_SAMPLE_S16NE, kMixRate, 2};
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUs, &format));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUs, &format));
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    stream_ = pa_stream_new(context_, "Music", &format, nullptr);
    ready = stream_ != nullptr;
    if (ready) {
      pa_stream_set_state_callback(stream_, signal_loop, this);
      pa_stream_set_write_callback(stream_, signal_loop, this);
      ready = pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr,
                                         nullptr) >= 0 &&
              wait_until([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
    }
  }
  api->time_free(timer);
  MusicResult<> opened;
  if (!ready) {
    opened = failure();
  }
  pa_threaded_mainloop_unlock(loop_);
  return opened;
}

bool PulseOutput::write(const std::int16_t* samples, std::size_t frames) {
  const auto* bytes = reinterpret_cast<const char*>(samples);
  std::size_t left = frames * kFrameBytes;
  pa_threaded_mainloop_lock(loop_);
  bool good = true;
  while (good && left > 0) {
    std::size_t room = 0;
    good = wait_until([&] {
      room = pa_stream_writable_size(stream_);
      return room != 0 && room != static_cast<std::size_t>(-1);
    });
    if (good) {
      const std::size_t part = std::min(room, left);
      good = pa_stream_write(stream_, bytes, part, nullptr, 0, PA_SEEK_RELATIVE) == 0;
      bytes += part;
      left -= part;
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  return good;
}

// The server asks for as much audio as its buffer has room for; the rest of
// the buffer holds what it has not played yet, or what is on its way to it.
std::int64_t PulseOutput::held_frames() {
  pa_threaded_mainloop_lock(loop_);
  const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream_);
  const std::size_t room = pa_stream_writable_size(stream_);
  std::int64_t held = 0;
  if (buffer != nullptr && room != static_cast<std::size_t>(-1) && buffer->tlength > room) {
    held = static_cast<std::int64_t>((buffer->tlength - room) / kFrameBytes);
  }
  pa_threaded_mainloop_unlock(loop_);
  return held;
}

void PulseOutput::close() {
  if (loop_ == nullptr) {
    return;
  }
  pa_threaded_mainloop_lock(loop_);
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

}  // namespace

MusicResult<std::unique_ptr<AudioOutput>> open_pulse_output() {
  auto output = std::make_unique<PulseOutput>();
  MusicResult<> opened = output->open();
  if (!opened) {
    return opened.failure();
  }
  return std::unique_ptr<AudioOutput>(std::move(output));
}

}  // namespace sumbria
