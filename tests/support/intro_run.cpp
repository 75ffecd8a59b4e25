/*
 * Builds a stream viewer over captured streams, lets intro_main play through it on a fake clock,
 * and returns the status, both texts and the time slept.
 */
#include "tests/support/intro_run.hpp"

#include "intro/intro.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/streams.hpp"
#include "viewers/stream_viewer.hpp"

namespace sumbria {

IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const SoundtrackOptions& music, unsigned seed, std::int64_t frame_limit,
                   const IntroRunSetup& setup) {
  InputFeed in(input);
  OutputCapture out;
  OutputCapture err;
  FakeClock clock;
  // Calling an empty std::function throws, so the hook is set only when there is one. The clock
  // records a sleep before it calls, so the first call passes 1.
  if (setup.after_sleep) {
    clock.after_sleep = [&clock, &setup] {
      setup.after_sleep(static_cast<std::int64_t>(clock.sleeps_us.size()));
    };
  }
  IntroRun run;
  {
    StreamViewer viewer({.out = out.stream(),
                         .in = in.stream(),
                         .screen = setup.screen,
                         .window_fd = setup.window_fd,
                         .colours = setup.colours});
    IntroOptions options;
    options.err = err.stream();
    options.viewer = &viewer;
    options.clock = &clock;
    options.music = music;
    options.find_music = music_linked;
    options.asset_dir = asset_dir;
    options.seed = seed;
    options.frame_limit = frame_limit;
    options.frames_per_second = setup.frames_per_second;
    run.status = intro_main(options);
  }
  // The inner block has destroyed the viewer by now, so anything it wrote while ending is in the
  // text too.
  run.out = out.text();
  run.err = err.text();
  run.slept_us = clock.slept_us();
  return run;
}

}  // namespace sumbria
