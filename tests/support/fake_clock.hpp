#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/clock.hpp"

namespace sumbria {

// A clock that only moves when it is slept on, and remembers every sleep.
class FakeClock final : public Clock {
 public:
  std::int64_t now = 1'000'000;
  std::vector<std::int64_t> sleeps_us;
  std::function<void()> after_sleep;  // set: called once each sleep has ended

  std::int64_t now_us() override { return now; }
  void sleep_until_us(std::int64_t deadline_us) override {
    sleeps_us.push_back(deadline_us - now);
    now = std::max(now, deadline_us);
    if (after_sleep) {
      after_sleep();
    }
  }

  std::int64_t slept_us() const {
    std::int64_t total = 0;
    for (const std::int64_t sleep : sleeps_us) {
      total += sleep;
    }
    return total;
  }
};

}  // namespace sumbria
