#include <atomic>
#include <optional>

#include "music/clock.hpp"
#include "music/output.hpp"

namespace sumbria {
namespace {

// Audio further behind the clock than this (the process was stopped) is
// taken up from where it is instead of being rushed through.
constexpr std::int64_t kMaxBehindUs = 250'000;

class SilentOutput final : public AudioOutput {
 public:
  unsigned rate() const override { return kMixRate; }

  // A write waits no longer than its own frames last.
  void interrupt() override { interrupted_ = true; }

  bool write(const std::int16_t* /*samples*/, std::size_t frames) override {
    if (interrupted_) {
      return false;
    }
    const std::int64_t now_us = clock_.now_us();
    if (!origin_us_ || played_us() < now_us - *origin_us_ - kMaxBehindUs) {
      origin_us_ = now_us - played_us();
    }
    played_frames_ += static_cast<std::int64_t>(frames);
    clock_.sleep_until_us(*origin_us_ + played_us());
    return true;
  }

 private:
  std::int64_t played_us() const { return played_frames_ * 1'000'000 / kMixRate; }

  SystemClock clock_;
  std::optional<std::int64_t> origin_us_;  // the clock time at which the first frame played
  std::int64_t played_frames_ = 0;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<AudioOutput> open_silent_output() { return std::make_unique<SilentOutput>(); }

}  // namespace sumbria
