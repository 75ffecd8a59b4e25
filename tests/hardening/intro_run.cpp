/*
 * Calls intro_main in-process with captured streams, a fake clock and a fixed seed, and cuts the
 * dialogue off the captured output. The clock moves only when it is slept on, so a run does not
 * wait out its frames in real time.
 */
#include "tests/hardening/intro_run.hpp"

#include <gtest/gtest.h>

#include "intro/intro.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/streams.hpp"

namespace sumbria {

IntroRun run_intro(std::string_view input, const std::filesystem::path& asset_dir,
                   const MusicOptions& music, std::int64_t frame_limit) {
  InputFeed in(input);
  OutputCapture out;
  OutputCapture err;
  FakeClock clock;
  IntroOptions options;
  options.in = in.stream();
  options.out = out.stream();
  options.err = err.stream();
  // Only the address is handed over, so the clock has to outlive intro_main.
  options.clock = &clock;
  options.music = music;
  options.asset_dir = asset_dir;
  options.seed = 2009;
  options.frame_limit = frame_limit;
  IntroRun run;
  run.status = intro_main(options);
  run.out = out.text();
  run.err = err.text();
  return run;
}

std::string frames_after_dialogue(const std::string& out) {
  constexpr std::string_view kLastPrompt = "[5] other fps\n?";
  const std::size_t at = out.rfind(kLastPrompt);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the rate menu was never shown";
    return "";
  }
  return out.substr(at + kLastPrompt.size());
}

}  // namespace sumbria
