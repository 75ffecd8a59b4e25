/*
 * Checks frame_step with a fake clock that records its sleeps and with captured output, then with
 * a stream that refuses what is written to it.
 */
#include "scenes/pacing.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "canvas/screen.hpp"
#include "common/failure.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/streams.hpp"
#include "viewers/stream_viewer.hpp"

namespace sumbria {
namespace {

TEST(FrameStepTest, WaitsOnePeriodThenOneMoreRoundedUpToWholeTenthsOfASecond) {
  struct Case {
    std::int32_t frames_per_second;
    std::int64_t wait_us;
  } const cases[] = {
      {1, 2'000'000}, {3, 333'333 + 400'000}, {7, 142'857 + 200'000}, {10, 200'000},
      {25, 80'000},   {50, 40'000},           {1'000'000, 2},         {1'000'001, 0},
  };
  // The period is a whole number of microseconds, the division dropping the rest: 7 frames a
  // second give 142,857 and so two slices of 100,000, while 1,000,001 give 0, for which no sleep
  // may be recorded at all.
  for (const Case& c : cases) {
    Screen screen;
    screen_resize(screen, 3, 2);
    OutputCapture out;
    FakeClock clock;
    StreamViewer viewer({.out = out.stream()});
    Pacing pacing{
        viewer, clock, {.frame_period_us = 1'000'000 / c.frames_per_second, .frame_limit = 2}};
    EXPECT_TRUE(frame_step(pacing, screen));
    EXPECT_EQ(out.text(), "\n  \n  ");
    EXPECT_EQ(clock.slept_us(), c.wait_us) << c.frames_per_second << " fps";
    EXPECT_EQ(clock.sleeps_us.size(), c.wait_us > 0 ? 1u : 0u) << c.frames_per_second << " fps";
    // The second frame reaches the limit of 2, so the call returns false although that frame was
    // shown and counted like the first.
    EXPECT_FALSE(frame_step(pacing, screen));
    EXPECT_EQ(pacing.frames_shown, 2);
  }
}

TEST(FrameStepTest, AFrameThatCannotBeWrittenEndsTheIntro) {
  // On Linux this device opens normally but fails writes with ENOSPC, whose text ends the message
  // expected below.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  {
    // The viewer still writes to its stream as it goes, so it goes first.
    Screen screen;
    screen_resize(screen, 3, 2);
    FakeClock clock;
    StreamViewer viewer({.out = full});
    Pacing pacing{viewer, clock, {.frame_period_us = 100'000, .frame_limit = std::nullopt}};
    try {
      frame_step(pacing, screen);
      ADD_FAILURE() << "the failed write went unnoticed";
    } catch (const IntroError& error) {
      EXPECT_STREQ(error.what(),
                   "cannot write a frame to standard output: No space left on device.");
    }
  }
  std::fclose(full);
}

}  // namespace
}  // namespace sumbria
