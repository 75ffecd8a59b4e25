#include <pulse/error.h>
#include <pulse/simple.h>

#include "music/output.hpp"

namespace sumbria {
namespace {

// How much audio the server holds for the intro: enough to ride out the
// music thread being late by a good fraction of it, short enough that the
// music starts within a moment.
constexpr pa_usec_t kTargetLatencyUs = 200'000;

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(pa_simple* stream) : stream_(stream) {}
  ~PulseOutput() override { pa_simple_free(stream_); }
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  unsigned rate() const override { return kMixRate; }

  // pa_simple_write returns once the server has room for all of it; a
  // server that has gone away fails it at once.
  bool write(const std::int16_t* samples, std::size_t frames) override {
    int error = 0;
    return pa_simple_write(stream_, samples, frames * 2 * sizeof(std::int16_t), &error) == 0;
  }

 private:
  pa_simple* stream_;
};

}  // namespace

std::unique_ptr<AudioOutput> open_pulse_output(std::string& reason) {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, kMixRate, 2};
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
  buffer.prebuf = static_cast<std::uint32_t>(-1);
  buffer.minreq = static_cast<std::uint32_t>(-1);
  buffer.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Sumbria", PA_STREAM_PLAYBACK, nullptr, "Music", &spec,
                                    nullptr, &buffer, &error);
  if (stream == nullptr) {
    reason = pa_strerror(error);
    return nullptr;
  }
  return std::make_unique<PulseOutput>(stream);
}

}  // namespace sumbria
