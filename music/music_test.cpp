#include "music/music.hpp"

#include <gtest/gtest.h>
#include <mikmod.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/streams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_module.hpp"

namespace sumbria {
namespace {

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
  // Services the music every 10 ms of a clock that only this test moves, as
  // the player's thread does on the real one.
  void serve(std::int64_t duration_us) {
    for (const std::int64_t end = now_us + duration_us; now_us < end;) {
      now_us += 10'000;
      music_service(music, now_us);
    }
  }
  std::int64_t heard_us() const { return now_us - music.output_origin_us.value(); }

  TempDir dir_;
  Music music;
  OutputCapture reports;
  std::int64_t now_us = 5'000'000;
};

TEST_F(MusicTest, MissingModuleIsReportedAndLeavesTheMusicSilent) {
  start(dir_.file("absent.mod"));
  EXPECT_EQ(reports.text(), std::string("Could not load module, reason: ") +
                                MikMod_strerror(MMERR_OPENING_FILE) + "\n");
  EXPECT_FALSE(music.module);
  serve(50'000);
  EXPECT_EQ(music_mixed_us(), 0);
}

TEST_F(MusicTest, KeepsTheAudioMixedAShortLeadAheadOfTheClock) {
  start(module_path(64));
  ASSERT_TRUE(music.module);
  EXPECT_EQ(reports.text(), "");
  for (int step = 1; step <= 40; ++step) {
    serve(100'000);
    EXPECT_GE(music_mixed_us(), heard_us() + 60'000) << "at " << heard_us();
    // One update of the silent driver mixes a few ticks more than it needs.
    EXPECT_LE(music_mixed_us(), heard_us() + 60'000 + 250'000) << "at " << heard_us();
  }
}

TEST_F(MusicTest, AnEndedModuleIsLoadedAgainAndTheAudioRunsOnWithoutAPause) {
  start(module_path(10));  // 1.2 seconds of song
  ASSERT_TRUE(music.module);
  serve(10'000);
  const std::int64_t origin = music.output_origin_us.value();
  const MODULE* first = music.module.get();
  while (music.module.get() == first && heard_us() < 3'000'000) {
    serve(10'000);
  }
  ASSERT_TRUE(music.module);
  EXPECT_TRUE(Player_Active());
  // The restart came while the end of the old song was still ahead of the
  // clock, and the new song's audio follows it on the same timeline.
  EXPECT_LT(heard_us(), 1'200'000);
  EXPECT_EQ(music.output_origin_us, origin);
  EXPECT_LT(song_us(music), 100'000);
  for (int step = 0; step < 200; ++step) {
    serve(10'000);
    ASSERT_GE(music_mixed_us(), heard_us() + 60'000 - 10'000) << "at " << heard_us();
  }
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, AFailedReloadIsSilentAndFinal) {
  const std::string path = module_path(5);
  start(path);
  ASSERT_TRUE(music.module);
  std::filesystem::remove(path);
  serve(2'000'000);
  EXPECT_FALSE(music.module);
  write_test_module(path, 5);
  serve(1'000'000);
  EXPECT_FALSE(music.module);
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, AudioThatFellBehindIsPickedUpWhereItIsInsteadOfRushed) {
  start(module_path(64));
  serve(500'000);
  const std::int64_t before = music_mixed_us();
  now_us += 3'000'000;  // as if the process had been stopped for three seconds
  serve(10'000);
  EXPECT_LT(music_mixed_us() - before, 400'000);
  EXPECT_GE(music_mixed_us(), heard_us() + 60'000);
}

TEST_F(MusicTest, TheIntrosOwnModulePlaysToItsEndAndStartsOver) {
  start(SUMBRIA_ASSETS "/looja.mod");
  ASSERT_TRUE(music.module) << reports.text();
  EXPECT_EQ(music.module->numchn, 4);
  serve(10'000);
  const MODULE* first = music.module.get();
  std::int64_t last_song_us = 0;
  while (music.module.get() == first && heard_us() < 200'000'000) {
    last_song_us = song_us(music);
    serve(100'000);
  }
  ASSERT_TRUE(music.module);
  EXPECT_GE(last_song_us, 60'000'000);
  EXPECT_LE(last_song_us, 180'000'000);
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, ThePlayerServicesTheMusicOnItsOwnUntilItIsGone) {
  start(module_path(64));
  ASSERT_TRUE(music.module);
  {
    const MusicPlayer player(music);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // However late the thread ran, its first service mixed the lead.
  const std::int64_t mixed = music_mixed_us();
  EXPECT_GE(mixed, 60'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(music_mixed_us(), mixed);
}

}  // namespace
}  // namespace sumbria
