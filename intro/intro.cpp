#include "intro/intro.hpp"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "canvas/screen.hpp"
#include "intro/assets.hpp"
#include "intro/dialogue.hpp"
#include "intro/intro_error.hpp"
#include "intro/map_pan.hpp"
#include "intro/pacing.hpp"
#include "intro/running_man.hpp"
#include "intro/title.hpp"

namespace sumbria {
namespace {

std::unique_ptr<Screen> make_screen(ScreenSize size) {
  auto screen = screen_new();
  try {
    screen_resize(*screen, size.columns, size.rows);
  } catch (const std::bad_alloc&) {
    throw IntroError("there is not enough memory for a screen of " + std::to_string(size.columns) +
                     " x " + std::to_string(size.rows) + " cells; choose a smaller one.");
  }
  return screen;
}

void play(const IntroOptions& options, Terminal& terminal, Clock& clock) {
  // A missing picture is worth knowing before answering any questions.
  const Assets assets = load_assets(options.asset_dir);

  Soundtrack soundtrack;
  if (options.music) {
    soundtrack = options.start_music(*options.music, options.err);
  }
  // Taken over once the music's reports are out, so that they stay on the
  // main screen when the alternate one is left.
  terminal.begin_show();
  if (options.banner) {
    write_banner(terminal.out());
  }
  Dialogue dialogue{options.in, terminal.out()};
  const std::optional<ScreenSize> given_size = terminal.size();
  const ScreenSize size = terminal.limit(given_size ? *given_size : ask_screen(dialogue));
  const std::int32_t frames_per_second = terminal.limit_rate(
      options.frames_per_second ? *options.frames_per_second : ask_rate(dialogue));
  terminal.take_keys();

  Pacing pacing{
      terminal,
      clock,
      {.frame_period_us = 1'000'000 / frames_per_second, .frame_limit = options.frame_limit}};
  Random random(options.seed.value_or(static_cast<unsigned>(std::time(nullptr))));

  const auto screen = make_screen(size);
  MapPan map_pan = map_pan_new(assets.map_text, random);
  if (run_map_pan(map_pan, *screen, pacing) &&
      run_running_man(assets.run_pictures, map_pan, *screen, pacing)) {
    run_title(*screen, pacing, random);
  }
}

}  // namespace

int intro_main(const IntroOptions& options) {
  std::optional<Terminal> plain;
  if (options.terminal == nullptr) {
    plain.emplace(stdout, AskSize{});
  }
  Terminal& terminal = options.terminal != nullptr ? *options.terminal : *plain;
  SystemClock system_clock;
  try {
    play(options, terminal, options.clock != nullptr ? *options.clock : system_clock);
  } catch (const IntroError& error) {
    std::fflush(terminal.out());
    // A telnet viewer who ended the dialogue or left ended the show.
    if (terminal.viewer_left()) {
      return EXIT_SUCCESS;
    }
    return report_failure(error, options.err);
  } catch (const std::bad_alloc&) {
    // An asset file too large to hold, for one.
    std::fflush(terminal.out());
    return report_failure(IntroError("there is not enough memory to run the intro."), options.err);
  }
  return EXIT_SUCCESS;
}

}  // namespace sumbria
