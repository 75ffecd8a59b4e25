#pragma once

#include <cstdint>

namespace sumbria {

// Monotonic time in microseconds and sleeping until a moment of it. The intro
// paces its frames and feeds its music through one of these; tests put a fake
// in its place.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_us() = 0;
  // Returns once now_us() has reached deadline_us (at once if it has already).
  virtual void sleep_until_us(std::int64_t deadline_us) = 0;
};

// The system's monotonic clock; sleeping does not spin.
class SystemClock final : public Clock {
 public:
  std::int64_t now_us() override;
  void sleep_until_us(std::int64_t deadline_us) override;
};

}  // namespace sumbria
