#include "common/clock.hpp"

#include <cerrno>
#include <ctime>

namespace sumbria {

std::int64_t SystemClock::now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

void SystemClock::sleep_until_us(std::int64_t deadline_us) {
  const timespec deadline{static_cast<std::time_t>(deadline_us / 1'000'000),
                          static_cast<long>(deadline_us % 1'000'000 * 1'000)};
  // An absolute deadline makes a sleep interrupted by a signal resume where it was.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace sumbria
