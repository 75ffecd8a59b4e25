// Runs the whole intro in-process, through the options the tests use, and
// prints what it costs next to what it must cost, one Markdown table row each:
//   timeline COLUMNS ROWS [REPEATS]  every frame of the timeline with the waits
//                                    removed, against the floor: the same
//                                    frames written as one fwrite and flush each
//   pace FPS FRAMES silent|server    wall time of a paced run, its music mixed
//                                    silently or played on the sound server,
//                                    against the time the pacing defines
//   idle FPS FRAMES                  CPU share of a paced run with no music,
//                                    and with the music mixed silently
//   music FPS FRAMES [PATH]          CPU of a paced run with its music on the
//                                    sound output the environment leads to
//                                    (named PATH in the table), against only
//                                    playing the module for as long
// Every run writes its frames into a pipe that another process drains.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/drain.hpp"
#include "bench/floor.hpp"
#include "intro/intro.hpp"
#include "music/music.hpp"
#include "scenes/pacing.hpp"
#include "viewers/stream_viewer.hpp"

namespace sumbria {
namespace {

constexpr std::int64_t kTimelineFrames = 200 + 150 + 1000;
// Past a million frames per second a frame's period is 0: no wait at all.
constexpr std::int32_t kUnpacedRate = 1'000'000'000;

const char* const kModule = SUMBRIA_ASSETS "/looja.mod";

// Time passes only by sleeping on it, and at once, so no wait ever waits.
class NoSleepClock final : public Clock {
 public:
  std::int64_t now_us() override { return now_; }
  void sleep_until_us(std::int64_t deadline_us) override { now_ = std::max(now_, deadline_us); }

 private:
  std::int64_t now_ = 1'000'000;
};

double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Cost {
  double cpu_s = 0;  // every thread of this process, user and system
  double wall_s = 0;
};

// Measures what happens between its making and stop().
class Meter {
 public:
  Cost stop() const {
    return {seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start_,
            seconds_of(CLOCK_MONOTONIC) - wall_start_};
  }

 private:
  double cpu_start_ = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  double wall_start_ = seconds_of(CLOCK_MONOTONIC);
};

struct Run {
  std::int32_t columns = 80;
  std::int32_t rows = 25;
  std::int32_t frames_per_second = kUnpacedRate;
  std::int64_t frames = kTimelineFrames;
  Clock* clock = nullptr;  // null: the system's clock
  SoundtrackOptions music{kModule, SoundOutput::silent};
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "timeline_bench: %s\n", why.c_str());
  std::exit(1);
}

// Plays the intro as the dialogue's answers ask. Anything it says on standard
// error, other than what the caller expects it to start with, spoils the
// measurement.
Cost run_intro(const Run& run, std::string_view expected_error = {}) {
  std::string answers = "5\n" + std::to_string(run.columns) + "\n" + std::to_string(run.rows) +
                        "\n5\n" + std::to_string(run.frames_per_second) + "\n";
  std::FILE* in = fmemopen(answers.data(), answers.size(), "r");
  char* said = nullptr;
  std::size_t said_size = 0;
  std::FILE* err = open_memstream(&said, &said_size);
  if (in == nullptr || err == nullptr) {
    fail("cannot make the intro's streams");
  }
  Cost cost;
  int status = 0;
  {
    DrainedPipe pipe;
    StreamViewer viewer({.out = pipe.stream(), .in = in});
    IntroOptions options;
    options.viewer = &viewer;
    options.err = err;
    options.clock = run.clock;
    options.music = run.music;
    options.find_music = music_linked;
    options.asset_dir = SUMBRIA_ASSETS;
    options.seed = 1;
    options.frame_limit = run.frames;
    const Meter meter;
    status = intro_main(options);
    cost = meter.stop();
  }
  std::fclose(in);
  std::fclose(err);
  const std::string text(said, said_size);
  std::free(said);
  const bool as_expected = expected_error.empty() ? text.empty() : text.starts_with(expected_error);
  if (status != 0 || !as_expected) {
    fail("the intro did not run as it should:\n" + text);
  }
  return cost;
}

Cost run_floor(std::int32_t columns, std::int32_t rows, std::int64_t frames) {
  const std::string frame = floor_frame(columns, rows);
  DrainedPipe pipe;
  const Meter meter;
  for (std::int64_t i = 0; i < frames; ++i) {
    floor_present(frame, pipe.stream());
  }
  return meter.stop();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// How long a paced frame lasts.
double frame_seconds(std::int32_t frames_per_second) {
  return static_cast<double>(frame_wait_us(1'000'000 / frames_per_second)) / 1e6;
}

int timeline(std::int32_t columns, std::int32_t rows, int repeats, double target) {
  std::vector<double> floor_ms;
  std::vector<double> intro_ms;
  std::vector<double> setup_ms;
  std::vector<double> ratios;
  NoSleepClock clock;
  // Without the music: it plays as the system's clock goes, which a run with
  // no waits leaves behind in a few milliseconds. The music's own cost is
  // measured apart, below.
  Run whole{columns, rows, kUnpacedRate, kTimelineFrames, &clock};
  whole.music.module_path = "/nonexistent/module.mod";
  Run setup = whole;
  setup.frames = 1;
  // Taken in turns, so that a change in the machine's load hits both sides
  // alike; the ratio is of the medians, as the floor alone varies by half
  // from run to run with how the pipe's reader is scheduled.
  for (int i = 0; i < repeats; ++i) {
    const double floor = run_floor(columns, rows, kTimelineFrames).cpu_s * 1e3;
    const double intro = run_intro(whole, "Could not load module").cpu_s * 1e3;
    setup_ms.push_back(run_intro(setup, "Could not load module").cpu_s * 1e3);
    floor_ms.push_back(floor);
    intro_ms.push_back(intro);
    ratios.push_back(intro / floor);
  }
  const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "| whole timeline %dx%d, %lld frames, no waits: CPU | %.1f ms (set-up and first frame "
      "%.1f ms) | floor %.1f ms | **%.2fx** (pairs %.2f to %.2f over %d runs) | at most %.0fx "
      "|\n",
      columns, rows, static_cast<long long>(kTimelineFrames), median(intro_ms), median(setup_ms),
      median(floor_ms), median(intro_ms) / median(floor_ms), *least, *most, repeats, target);
  return 0;
}

int pace(std::int32_t frames_per_second, std::int64_t frames, SoundOutput output) {
  Run run{80, 25, frames_per_second, frames};
  run.music.output = output;
  const Cost cost = run_intro(run);
  const double paced_s = static_cast<double>(frames) * frame_seconds(frames_per_second);
  std::printf(
      "| %lld frames at %d fps, %s: wall time | %.3f s | paced %.3f s | **%+.2f %%** | within "
      "2 %% |\n",
      static_cast<long long>(frames), frames_per_second,
      output == SoundOutput::silent ? "music mixed silently" : "music on a sound server",
      cost.wall_s, paced_s, (cost.wall_s / paced_s - 1) * 100);
  return 0;
}

int idle(std::int32_t frames_per_second, std::int64_t frames) {
  Run quiet{80, 25, frames_per_second, frames};
  quiet.music.module_path = "/nonexistent/module.mod";  // the waits alone
  const Cost waits = run_intro(quiet, "Could not load module");
  const Cost mixed = run_intro({80, 25, frames_per_second, frames});
  std::printf(
      "| %lld frames at %d fps, no music: CPU share | **%.3f %%** (%.1f ms in %.1f s) | with the "
      "music mixed silently: %.2f %% | | well under 1 %% |\n",
      static_cast<long long>(frames), frames_per_second, waits.cpu_s / waits.wall_s * 100,
      waits.cpu_s * 1e3, waits.wall_s, mixed.cpu_s / mixed.wall_s * 100);
  return 0;
}

int music(std::int32_t frames_per_second, std::int64_t frames, const std::string& path) {
  Run run{80, 25, frames_per_second, frames};
  run.music.output = SoundOutput::automatic;
  const Cost intro = run_intro(run);
  // Played for as long as the intro ran, whatever its pacing made of that.
  Cost play;
  {
    const auto only = std::make_shared<Music>();
    const Meter meter;
    if (const MusicResult<> started = music_start(*only, {kModule, OutputChoice::automatic});
        !started) {
      fail("the module does not play on the sound output: " + started.failure().reason);
    }
    {
      const MusicPlayer player(only);
      std::this_thread::sleep_for(std::chrono::duration<double>(intro.wall_s));
    }
    music_stop(*only);
    play = meter.stop();
  }
  std::printf(
      "| %lld frames at %d fps with music on %s: CPU | %.3f s in %.1f s (%.2f %%) | "
      "only playing the module %.3f s in %.1f s (%.2f %%) | **%.2fx** | at most 1.2x |\n",
      static_cast<long long>(frames), frames_per_second, path.c_str(), intro.cpu_s, intro.wall_s,
      intro.cpu_s / intro.wall_s * 100, play.cpu_s, play.wall_s, play.cpu_s / play.wall_s * 100,
      intro.cpu_s / play.cpu_s);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: timeline_bench timeline COLUMNS ROWS TARGET [REPEATS]\n"
               "       timeline_bench pace FPS FRAMES silent|server\n"
               "       timeline_bench idle FPS FRAMES\n"
               "       timeline_bench music FPS FRAMES [PATH]\n");
  return 2;
}

}  // namespace
}  // namespace sumbria

int main(int argc, char** argv) {
  using namespace sumbria;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const auto number = [&](std::size_t i) { return std::stoi(args.at(i)); };
    if ((args.size() == 4 || args.size() == 5) && args[0] == "timeline") {
      return timeline(number(1), number(2), args.size() == 5 ? number(4) : 9, std::stod(args[3]));
    }
    if (args.size() == 4 && args[0] == "pace" && (args[3] == "silent" || args[3] == "server")) {
      return pace(number(1), number(2),
                  args[3] == "silent" ? SoundOutput::silent : SoundOutput::automatic);
    }
    if (args.size() == 3 && args[0] == "idle") {
      return idle(number(1), number(2));
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "music") {
      return music(number(1), number(2), args.size() == 4 ? args[3] : "a sound server");
    }
  } catch (const std::exception& error) {
    fail(error.what());
  }
  return usage();
}
