#include "music/music.hpp"

#include <gtest/gtest.h>
#include <mikmod.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fake_clock.hpp"
#include "tests/support/streams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_module.hpp"

namespace sumbria {
namespace {

namespace fs = std::filesystem;

std::int64_t song_us(const Music& music) {
  return std::int64_t{music.module->sngtime} * 1'000'000 / 1024;
}

class MusicTest : public ::testing::Test {
 protected:
  void TearDown() override { music_stop(music); }
  std::string module_path(int rows) {
    const std::string path = dir_.file("tone.mod");
    write_test_module(path, rows);
    return path;
  }
  void start(const std::string& path) {
    music_start(music, reports.stream(), {path, MusicOutput::silent});
  }

  TempDir dir_;
  Music music;
  OutputCapture reports;
  FakeClock clock;
};

TEST_F(MusicTest, MissingModuleIsReportedAndLeavesTheMusicSilent) {
  start(dir_.file("absent.mod"));
  EXPECT_EQ(reports.text(), std::string("Could not load module, reason: ") +
                                MikMod_strerror(MMERR_OPENING_FILE) + "\n");
  EXPECT_FALSE(music.module);
  music_sleep(music, clock, 50'000);
  EXPECT_EQ(clock.slept_us(), 50'000);
}

TEST_F(MusicTest, KeepsTheSongMixedAShortLeadAheadOfTheClock) {
  start(module_path(64));
  ASSERT_TRUE(music.module);
  EXPECT_EQ(reports.text(), "");
  for (int step = 1; step <= 40; ++step) {
    music_sleep(music, clock, 100'000);
    const std::int64_t heard = clock.now - music.song_origin_us;
    // Song time counts in 1/1024 s, so allow its rounding.
    EXPECT_GE(song_us(music), heard + 60'000 - 1'000) << "at " << heard;
    // One update of the silent driver mixes a few ticks more than it needs.
    EXPECT_LE(song_us(music), heard + 60'000 + 250'000) << "at " << heard;
  }
}

TEST_F(MusicTest, AnEndedModuleIsLoadedAgainAndFollowsWithoutAPause) {
  start(module_path(10));  // 1.2 seconds of song
  ASSERT_TRUE(music.module);
  music_sleep(music, clock, 10'000);
  const std::int64_t first_origin = music.song_origin_us;
  while (music.song_origin_us == first_origin && clock.now < first_origin + 3'000'000) {
    music_sleep(music, clock, 10'000);
  }
  ASSERT_TRUE(music.module);
  EXPECT_TRUE(Player_Active());
  // The new song's time 0 lies where the old song ended, and the restart came
  // while that end was still ahead of the clock.
  EXPECT_NEAR(static_cast<double>(music.song_origin_us - first_origin), 1'200'000.0, 25'000.0);
  EXPECT_LE(clock.now, music.song_origin_us);
  music_sleep(music, clock, 10'000);
  EXPECT_GE(song_us(music), clock.now - music.song_origin_us + 60'000 - 1'000);
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, AFailedReloadIsSilentAndFinal) {
  const std::string path = module_path(5);
  start(path);
  ASSERT_TRUE(music.module);
  fs::remove(path);
  music_sleep(music, clock, 2'000'000);
  EXPECT_FALSE(music.module);
  write_test_module(path, 5);
  music_sleep(music, clock, 1'000'000);
  EXPECT_FALSE(music.module);
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, AStalledSongIsPickedUpWhereItIsInsteadOfRushed) {
  start(module_path(64));
  music_sleep(music, clock, 500'000);
  const std::int64_t before = song_us(music);
  clock.now += 3'000'000;  // as if the process had been stopped for three seconds
  music_sleep(music, clock, 10'000);
  EXPECT_LT(song_us(music) - before, 400'000);
}

TEST_F(MusicTest, TheIntrosOwnModulePlaysToItsEndAndStartsOver) {
  start(SUMBRIA_ASSETS "/looja.mod");
  ASSERT_TRUE(music.module) << reports.text();
  EXPECT_EQ(music.module->numchn, 4);
  music_sleep(music, clock, 10'000);
  const std::int64_t first_origin = music.song_origin_us;
  // Ten seconds of clock at a time, until the song has come round again.
  while (music.song_origin_us == first_origin && clock.now < first_origin + 200'000'000) {
    music_sleep(music, clock, 10'000'000);
  }
  ASSERT_TRUE(music.module);
  const std::int64_t length_us = music.song_origin_us - first_origin;
  EXPECT_GE(length_us, 60'000'000);
  EXPECT_LE(length_us, 180'000'000);
  EXPECT_EQ(reports.text(), "");
}

TEST(MusicWaitTest, DurationIsThePeriodRoundedUpToWholeSlices) {
  struct Case {
    std::int32_t period_us;
    std::int64_t wait_us;
  } const cases[] = {
      {0, 0},
      {-5, 0},
      {1, 1},
      {20'000, 20'000},
      {100'000, 100'000},
      {100'001, 200'000},
      {250'000, 300'000},
      {333'333, 400'000},
      {1'000'000, 1'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(music_wait_duration_us(c.period_us), c.wait_us) << c.period_us;
  }
}

TEST(MusicWaitTest, SleepsInSlicesOfAtMostTenMilliseconds) {
  Music silent;
  FakeClock clock;
  music_wait(silent, clock, 333'333);
  EXPECT_EQ(clock.slept_us(), 400'000);
  EXPECT_EQ(clock.sleeps_us.size(), 40u);
  for (const std::int64_t sleep : clock.sleeps_us) {
    EXPECT_LE(sleep, 10'000);
  }
  clock.sleeps_us.clear();
  music_wait(silent, clock, 0);
  EXPECT_TRUE(clock.sleeps_us.empty());
}

}  // namespace
}  // namespace sumbria
