#include "tests/support/intro_run.hpp"

#include "intro/intro.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/streams.hpp"

namespace sumbria {

IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, unsigned seed, std::int64_t frame_limit,
                   const IntroRunSetup& setup) {
  InputFeed in(input);
  OutputCapture out;
  OutputCapture err;
  FakeClock clock;
  if (setup.after_sleep) {
    clock.after_sleep = [&clock, &setup] {
      setup.after_sleep(static_cast<std::int64_t>(clock.sleeps_us.size()));
    };
  }
  IntroRun run;
  {
    Terminal terminal(out.stream(), setup.screen, setup.window_fd, setup.colours);
    IntroOptions options;
    options.in = in.stream();
    options.err = err.stream();
    options.terminal = &terminal;
    options.clock = &clock;
    options.music = music;
    options.start_music = start_music_here;
    options.asset_dir = asset_dir;
    options.seed = seed;
    options.frame_limit = frame_limit;
    options.frames_per_second = setup.frames_per_second;
    run.status = intro_main(options);
  }
  run.out = out.text();
  run.err = err.text();
  run.slept_us = clock.slept_us();
  return run;
}

}  // namespace sumbria
