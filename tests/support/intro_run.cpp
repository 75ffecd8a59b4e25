#include "tests/support/intro_run.hpp"

#include "intro/intro.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/streams.hpp"

namespace sumbria {

IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, unsigned seed, std::int64_t frame_limit) {
  return run_intro(input, asset_dir, music, seed, frame_limit, [](IntroOptions&) {});
}

IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, unsigned seed, std::int64_t frame_limit,
                   const std::function<void(IntroOptions&)>& adjust) {
  InputFeed in(input);
  OutputCapture out;
  OutputCapture err;
  FakeClock clock;
  IntroOptions options;
  options.in = in.stream();
  options.out = out.stream();
  options.err = err.stream();
  options.clock = &clock;
  options.music = music;
  options.asset_dir = asset_dir;
  options.seed = seed;
  options.frame_limit = frame_limit;
  adjust(options);
  IntroRun run;
  run.status = intro_main(options);
  run.out = out.text();
  run.err = err.text();
  run.slept_us = clock.slept_us();
  return run;
}

}  // namespace sumbria
