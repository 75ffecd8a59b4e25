#include <atomic>

#include "common/clock.hpp"
#include "music/output.hpp"
#include "music/pacer.hpp"

namespace sumbria {
namespace {

class SilentOutput final : public AudioOutput {
 public:
  unsigned rate() const override { return kMixRate; }

  // A write under way is not cut short: it ends within its own frames' time,
  // which is soon enough, and every write after it fails at once.
  void interrupt() override { interrupted_ = true; }

  // Returns once the frames have been played on the system's clock, with no
  // lead: the song is where it would be heard.
  bool write(const std::int16_t* /*samples*/, std::size_t frames) override {
    if (interrupted_) {
      return false;
    }
    clock_.sleep_until_us(
        pacer_take(pacer_, clock_.now_us(), static_cast<std::int64_t>(frames), kMixRate));
    return true;
  }

  std::int64_t held_frames() override { return 0; }

 private:
  SystemClock clock_;
  ClockPacer pacer_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<AudioOutput> open_silent_output() { return std::make_unique<SilentOutput>(); }

}  // namespace sumbria
