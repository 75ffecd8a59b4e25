#include "music/music.hpp"

#include <gtest/gtest.h>
#include <mikmod.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/streams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_module.hpp"

namespace sumbria {
namespace {

// A test module's tick at 125 beats a minute: 44100 * 125 / (125 * 50) frames.
constexpr std::int64_t kTickFrames = 882;
constexpr std::int64_t kTicksPerRow = 6;

// Keeps what it is given, or only counts it, and fails on request; never waits.
class RecordingOutput final : public AudioOutput {
 public:
  struct Record {
    std::vector<std::int16_t> samples;
    std::int64_t frames = 0;
    bool keep_samples = true;
    std::int64_t fail_after_frames = -1;
  };
  explicit RecordingOutput(Record& record) : record_(record) {}
  unsigned rate() const override { return kMixRate; }
  void interrupt() override {}
  bool write(const std::int16_t* samples, std::size_t frames) override {
    if (record_.fail_after_frames >= 0 && record_.frames >= record_.fail_after_frames) {
      return false;
    }
    if (record_.keep_samples) {
      record_.samples.insert(record_.samples.end(), samples, samples + 2 * frames);
    }
    record_.frames += static_cast<std::int64_t>(frames);
    return true;
  }

 private:
  Record& record_;
};

class MusicTest : public ::testing::Test {
 protected:
  void TearDown() override { music_stop(music); }
  std::string module_path(int rows) {
    const std::string path = dir_.file("tone.mod");
    write_test_module(path, rows);
    return path;
  }
  void start(const std::string& path) {
    music_start_on(music, reports.stream(), {path, MusicOutput::silent},
                   std::make_unique<RecordingOutput>(record));
  }
  // Plays until the song has been started again restarts times (or the
  // music has stopped), noting the frame at which each song began.
  std::vector<std::int64_t> play_through(int restarts) {
    std::vector<std::int64_t> starts = {0};
    const MODULE* playing = music.module.get();
    while (static_cast<int>(starts.size()) <= restarts && music_play(music)) {
      if (music.module.get() != playing) {
        playing = music.module.get();
        starts.push_back(record.frames);
      }
    }
    return starts;
  }

  TempDir dir_;
  Music music;
  RecordingOutput::Record record;
  OutputCapture reports;
};

TEST_F(MusicTest, MissingModuleIsReportedAndLeavesTheMusicSilent) {
  start(dir_.file("absent.mod"));
  EXPECT_EQ(reports.text(), std::string("Could not load module, reason: ") +
                                MikMod_strerror(MMERR_OPENING_FILE) + "\n");
  EXPECT_FALSE(music.module);
  EXPECT_FALSE(music_play(music));
  EXPECT_EQ(record.frames, 0);
}

TEST_F(MusicTest, AnOutputThatCannotOpenIsReportedAndNothingIsLoaded) {
  music_start_on(music, reports.stream(), {module_path(4), MusicOutput::silent}, nullptr);
  EXPECT_EQ(reports.text(), "Could not initialize sound\nReason: Could not open sound device\n");
  EXPECT_FALSE(music.library);
  EXPECT_FALSE(music.module);
  EXPECT_FALSE(music_play(music));
}

// Every song is exactly its ticks long, the first one as much as those
// after a restart, and the tone sounds on through every restart: not one
// frame of the end is cut and not one of silence is added.
TEST_F(MusicTest, EachRestartFollowsTheSongsEndWithNoFrameLostOrAdded) {
  for (const int rows : {1, 3, 10}) {
    SCOPED_TRACE(rows);
    music_stop(music);
    record = {};
    start(module_path(rows));
    ASSERT_TRUE(music.module);
    const std::vector<std::int64_t> starts = play_through(3);
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      EXPECT_EQ(starts[i] - starts[i - 1], rows * kTicksPerRow * kTickFrames) << "song " << i;
    }
    std::int64_t silent = 0;
    for (std::size_t frame = 0; frame < record.samples.size() / 2; ++frame) {
      silent += record.samples[2 * frame] == 0 && record.samples[2 * frame + 1] == 0;
    }
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(reports.text(), "");
  }
}

TEST_F(MusicTest, AFailedReloadIsSilentAndFinal) {
  const std::string path = module_path(2);
  start(path);
  ASSERT_TRUE(music.module);
  std::filesystem::remove(path);
  play_through(1);
  EXPECT_FALSE(music.module);
  write_test_module(path, 2);
  EXPECT_FALSE(music_play(music));
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, AnOutputThatFailsEndsTheMusicQuietly) {
  record.fail_after_frames = 10'000;
  start(module_path(64));
  int chunks = 0;
  while (music_play(music)) {
    ASSERT_LT(++chunks, 100);
  }
  EXPECT_FALSE(music.module);
  EXPECT_FALSE(music_play(music));
  EXPECT_EQ(reports.text(), "");
}

TEST_F(MusicTest, TheIntrosOwnModulePlaysToItsEndAndStartsOver) {
  record.keep_samples = false;
  start(SUMBRIA_ASSETS "/looja.mod");
  ASSERT_TRUE(music.module) << reports.text();
  EXPECT_EQ(music.module->numchn, 4);
  const std::vector<std::int64_t> starts = play_through(1);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1], 120 * std::int64_t{kMixRate});
  EXPECT_LE(starts[1], 180 * std::int64_t{kMixRate});
  EXPECT_EQ(reports.text(), "");
}

// Waits in every write until it is released, or interrupted if it may be:
// a stopped sound server leaves a write waiting that way, while a write
// stuck in a device's driver cannot even be interrupted.
class HeldOutput final : public AudioOutput {
 public:
  explicit HeldOutput(bool interruptible) : interruptible_(interruptible) {}
  unsigned rate() const override { return kMixRate; }
  void interrupt() override {
    if (interruptible_) {
      release();
    }
  }
  bool write(const std::int16_t* /*samples*/, std::size_t /*frames*/) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return false;
  }
  void wait_until_waiting() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const bool interruptible_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
};

class MusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { write_test_module(path_, 64); }
  void TearDown() override { music_stop(*music); }
  void start(std::unique_ptr<AudioOutput> output) {
    music_start_on(*music, reports.stream(), {path_, MusicOutput::silent}, std::move(output));
    ASSERT_TRUE(music->module);
  }
  // Plays while the player lives: from its making until after waiting().
  template <typename Waiting>
  std::chrono::steady_clock::duration time_to_stop(Waiting waiting) {
    std::chrono::steady_clock::time_point stopping;
    {
      const MusicPlayer player(music);
      waiting();
      stopping = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - stopping;
  }

  TempDir dir_;
  const std::string path_ = dir_.file("tone.mod");
  OutputCapture reports;
  std::shared_ptr<Music> music = std::make_shared<Music>();
};

TEST_F(MusicPlayerTest, PlaysAtThePaceOfItsOutputUntilItIsGone) {
  start(open_silent_output());
  EXPECT_LT(time_to_stop([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }),
            std::chrono::milliseconds(100));
  // The silent output took about as much audio as the time that passed.
  const double song_s = music->module->sngtime / 1024.0;
  EXPECT_GT(song_s, 0.2);
  EXPECT_LT(song_s, 0.5);
}

// alsa-lib's null device, for one, takes any amount of audio at once.
TEST_F(MusicPlayerTest, AnOutputThatNeverWaitsIsHeldToTheClock) {
  RecordingOutput::Record record;
  record.keep_samples = false;
  start(std::make_unique<RecordingOutput>(record));
  time_to_stop([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  // A second ahead of the clock at most, as far as it is allowed.
  EXPECT_GT(record.frames, 2 * std::int64_t{kMixRate});
  EXPECT_LT(record.frames, 3 * std::int64_t{kMixRate});
}

TEST_F(MusicPlayerTest, StoppingInterruptsAWriteThatWaits) {
  auto output = std::make_unique<HeldOutput>(/*interruptible=*/true);
  HeldOutput& held = *output;
  start(std::move(output));
  EXPECT_LT(time_to_stop([&] { held.wait_until_waiting(); }), std::chrono::milliseconds(200));
  EXPECT_EQ(music.use_count(), 1) << "the thread was left behind";
}

TEST_F(MusicPlayerTest, AWriteThatCannotBeInterruptedDoesNotHoldUpItsOwner) {
  auto output = std::make_unique<HeldOutput>(/*interruptible=*/false);
  HeldOutput& held = *output;
  start(std::move(output));
  EXPECT_LT(time_to_stop([&] { held.wait_until_waiting(); }), std::chrono::seconds(3));
  EXPECT_EQ(music.use_count(), 2);
  // The thread still holds the music; once its write ends, it finishes it.
  held.release();
  for (int wait = 0; wait < 200 && music.use_count() > 1; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(music.use_count(), 1);
}

}  // namespace
}  // namespace sumbria
