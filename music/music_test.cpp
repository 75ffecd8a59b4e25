#include "music/music.hpp"

#include <gtest/gtest.h>
#include <mikmod.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "music/mixer.hpp"
#include "music/pacer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_module.hpp"

namespace sumbria {
namespace {

// A test module's tick at 125 beats a minute: 44100 * 125 / (125 * 50) frames.
constexpr std::int64_t kTickFrames = 882;
constexpr std::int64_t kTicksPerRow = 6;

// The reason a start failed with, for a test's message; empty when it did not.
std::string failure_of(const MusicResult<>& started) {
  return started ? "" : started.failure().reason;
}

// Keeps what it is given, or only counts it, and fails on request; never
// waits for room. It plays nothing and holds nothing, unless it is to say
// that it holds what it took, as an output that plays in real time does.
class RecordingOutput final : public AudioOutput {
 public:
  struct Record {
    std::vector<std::int16_t> samples;
    std::int64_t frames = 0;
    bool keep_samples = true;
    std::int64_t fail_after_frames = -1;
    bool holds_what_it_takes = false;
    // How long every write takes, as it may on a busy machine.
    std::chrono::microseconds write_time{0};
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
    std::this_thread::sleep_for(record_.write_time);
    return true;
  }
  std::int64_t held_frames() override { return record_.holds_what_it_takes ? record_.frames : 0; }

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
    started = music_start_on(music, {path, OutputChoice::silent},
                             std::make_unique<RecordingOutput>(record));
  }
  // Plays until the song has been started again restarts times (or the
  // music has stopped), noting the frame at which each song began.
  std::vector<std::int64_t> play_through(int restarts) {
    std::vector<std::int64_t> starts = {0};
    const MODULE* playing = music.module.get();
    while (static_cast<int>(starts.size()) <= restarts && music_play_chunk(music)) {
      if (music.module.get() != playing) {
        playing = music.module.get();
        starts.push_back(record.frames);
      }
    }
    return starts;
  }

  // Plays three restarts of a song of rows rows, each exactly as long as
  // the song and the tone unbroken through all of them.
  void check_restarts(int rows) {
    ASSERT_TRUE(music.module) << failure_of(started);
    const std::vector<std::int64_t> starts = play_through(3);
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      EXPECT_EQ(starts[i] - starts[i - 1], rows * kTicksPerRow * kTickFrames) << "song " << i;
    }
    // The mixer interpolates, and ramps a voice in from silence: a single
    // frame may be exactly zero, the very first or one where the square
    // crosses zero. A lost or added stretch is silent for more than one.
    std::int64_t silent = 0;
    bool last_silent = false;
    for (std::size_t frame = 0; frame < record.samples.size() / 2; ++frame) {
      const bool now_silent = record.samples[2 * frame] == 0 && record.samples[2 * frame + 1] == 0;
      silent += now_silent && last_silent;
      last_silent = now_silent;
    }
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(failure_of(started), "");
  }

  TempDir dir_;
  Music music;
  RecordingOutput::Record record;
  MusicResult<> started;
};

TEST_F(MusicTest, MissingModuleIsReportedAndLeavesTheMusicSilent) {
  start(dir_.file("absent.mod"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.failure().fault, MusicFault::module);
  EXPECT_EQ(started.failure().reason, MikMod_strerror(MMERR_OPENING_FILE));
  EXPECT_FALSE(music.module);
  EXPECT_FALSE(music_play_chunk(music));
  EXPECT_EQ(record.frames, 0);
}

TEST_F(MusicTest, AnOutputThatCannotOpenIsReportedAndNothingIsLoaded) {
  started = music_start_on(music, {module_path(4), OutputChoice::silent}, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.failure().fault, MusicFault::no_output);
  EXPECT_EQ(started.failure().reason, "Could not open sound device");
  EXPECT_FALSE(music.library);
  EXPECT_FALSE(music.module);
  EXPECT_FALSE(music_play_chunk(music));
}

// A module handed over as a program's output, as the shell's <(cat FILE)
// hands it: the read end of a pipe, named by its descriptor, whose writer
// writes the module and closes it.
class ModulePipe {
 public:
  explicit ModulePipe(const std::string& module) {
    if (pipe(fds_) != 0) {
      throw std::runtime_error("no pipe");
    }
    std::ifstream in(module, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    writer_ = std::thread([this] {
      for (std::size_t sent = 0; sent < bytes_.size();) {
        const ssize_t n = write(fds_[1], bytes_.data() + sent, bytes_.size() - sent);
        if (n <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
      close(fds_[1]);
    });
  }
  ~ModulePipe() {
    writer_.join();
    close(fds_[0]);
  }
  std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }

 private:
  int fds_[2] = {-1, -1};
  std::string bytes_;
  std::thread writer_;
};

// Every song is exactly its ticks long, the first one as much as those
// after a restart, and the tone sounds on through every restart: not one
// frame of the end is cut and not one of silence is added. A module that
// came through a pipe, which cannot be read again, plays the same.
TEST_F(MusicTest, EachRestartFollowsTheSongsEndWithNoFrameLostOrAdded) {
  for (const bool through_a_pipe : {false, true}) {
    for (const int rows : {1, 3, 10}) {
      SCOPED_TRACE(std::to_string(rows) + (through_a_pipe ? " rows through a pipe" : " rows"));
      music_stop(music);
      record = {};
      if (through_a_pipe) {
        const ModulePipe pipe(module_path(rows));
        start(pipe.path());
      } else {
        start(module_path(rows));
      }
      check_restarts(rows);
    }
  }
}

TEST_F(MusicTest, AFailedReloadIsSilentAndFinal) {
  const std::string path = module_path(2);
  start(path);
  ASSERT_TRUE(music.module);
  // The second copy is loaded from the first one's start on; the third one
  // finds the file gone.
  ASSERT_TRUE(music.next);
  music.next->wait();
  std::filesystem::remove(path);
  EXPECT_EQ(play_through(2).size(), 2u);
  EXPECT_FALSE(music.module);
  write_test_module(path, 2);
  EXPECT_FALSE(music_play_chunk(music));
  EXPECT_EQ(failure_of(started), "");
}

TEST_F(MusicTest, AnOutputThatFailsEndsTheMusicQuietly) {
  record.fail_after_frames = 10'000;
  start(module_path(64));
  int chunks = 0;
  while (music_play_chunk(music)) {
    ASSERT_LT(++chunks, 100);
  }
  EXPECT_FALSE(music.module);
  EXPECT_FALSE(music_play_chunk(music));
  EXPECT_EQ(failure_of(started), "");
}

TEST_F(MusicTest, TheIntrosOwnModulePlaysToItsEndAndStartsOver) {
  record.keep_samples = false;
  start(SUMBRIA_ASSETS "/looja.mod");
  ASSERT_TRUE(music.module) << failure_of(started);
  EXPECT_EQ(music.module->numchn, 4);
  const std::vector<std::int64_t> starts = play_through(1);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1], 120 * std::int64_t{kMixRate});
  EXPECT_LE(starts[1], 180 * std::int64_t{kMixRate});
  EXPECT_EQ(failure_of(started), "");
}

// The test tone's sample plays at 13964 Hz, a point every 3.16 output
// frames. Taking the nearest point, each of the square's edges is one jump;
// interpolated, it is a ramp over three frames, which has a third of the
// jump's power in the differences of neighbouring frames: what sounds above
// the tone is its images, and interpolation takes them away.
double edge_power_db(const std::vector<std::int16_t>& samples) {
  double edges = 0;
  double total = 0;
  for (std::size_t i = 2; i < samples.size(); i += 2) {
    const double step = samples[i] - samples[i - 2];
    edges += step * step;
    total += static_cast<double>(samples[i]) * samples[i];
  }
  return 10 * std::log10(edges / total);
}

TEST_F(MusicTest, TheMixerInterpolatesBetweenASamplesPoints) {
  double power_db[2] = {};
  for (const bool interpolating : {true, false}) {
    mixer_set_interpolation(interpolating);
    record = {};
    start(module_path(10));
    mixer_set_interpolation(true);
    ASSERT_TRUE(music.module) << failure_of(started);
    play_through(1);
    power_db[interpolating] = edge_power_db(record.samples);
    music_stop(music);
  }
  EXPECT_LT(power_db[true], power_db[false] - 4.0)
      << "interpolated " << power_db[true] << " dB, nearest point " << power_db[false] << " dB";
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
  std::int64_t held_frames() override { return 0; }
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
    const MusicResult<> started =
        music_start_on(*music, {path_, OutputChoice::silent}, std::move(output));
    ASSERT_TRUE(music->module) << failure_of(started);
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

// alsa-lib's null device, for one, takes any amount of audio at once and
// holds none of it. On a busy machine the thread that writes to it may be
// held up in the middle of a write, which then takes as long as one that
// waited for room.
TEST_F(MusicPlayerTest, AnOutputThatNeverWaitsIsHeldToTheClock) {
  for (const auto write_time : {std::chrono::microseconds(0), std::chrono::microseconds(2'000)}) {
    SCOPED_TRACE(write_time.count());
    music_stop(*music);
    RecordingOutput::Record record;
    record.keep_samples = false;
    record.write_time = write_time;
    start(std::make_unique<RecordingOutput>(record));
    time_to_stop([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    // A second ahead of the clock at most, as far as it is allowed.
    EXPECT_GT(record.frames, 2 * std::int64_t{kMixRate});
    EXPECT_LT(record.frames, 3 * std::int64_t{kMixRate});
  }
}

// A card that runs fast of the system's clock takes its audio faster: held
// to that clock, it would run dry.
TEST_F(MusicPlayerTest, AnOutputThatHoldsWhatItTakesIsLeftToItsOwnPace) {
  RecordingOutput::Record record;
  record.keep_samples = false;
  record.holds_what_it_takes = true;
  start(std::make_unique<RecordingOutput>(record));
  time_to_stop([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  EXPECT_GT(record.frames, 3 * std::int64_t{kMixRate});
}

// Steps of audio handed over at 44.1 kHz, 10 ms = 441 frames.
TEST(ClockPacerTest, HoldsAudioToTheClockWithItsLead) {
  struct Step {
    std::int64_t now_us;
    std::int64_t frames;
    std::int64_t wait_until_us;
  };
  struct Case {
    const char* name;
    std::int64_t lead_us;
    std::vector<Step> steps;
  } const cases[] = {
      {"the first frames line the clock up", 0, {{5'000, 441, 15'000}, {5'100, 882, 35'000}}},
      {"a lead lets them go ahead", 100'000, {{0, 4'410, 0}, {0, 4'410, 100'000}}},
      {"a little behind is caught up", 0, {{0, 441, 10'000}, {200'000, 441, 20'000}}},
      {"far behind is taken up from there", 0, {{0, 441, 10'000}, {300'000, 441, 310'000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockPacer pacer;
    pacer.lead_us = c.lead_us;
    for (const Step& step : c.steps) {
      EXPECT_EQ(pacer_take(pacer, step.now_us, step.frames, kMixRate), step.wait_until_us);
    }
  }
}

TEST(ClockPacerTest, ReleasedAudioIsForgotten) {
  ClockPacer pacer;
  EXPECT_EQ(pacer_take(pacer, 0, 44'100, kMixRate), 1'000'000);
  pacer_release(pacer);
  EXPECT_EQ(pacer_take(pacer, 100'000, 441, kMixRate), 110'000);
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
