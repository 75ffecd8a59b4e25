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
    throw IntroError("There is not enough memory for a screen of " + std::to_string(size.columns) +
                     " x " + std::to_string(size.rows) + " cells.");
  }
  return screen;
}

void play(const IntroOptions& options, Clock& clock) {
  // A missing picture is worth knowing before answering any questions.
  const Assets assets = load_assets(options.asset_dir);

  std::shared_ptr<Music> music;
  std::optional<MusicPlayer> player;
  if (options.music) {
    music = std::make_shared<Music>();
    if (const MusicResult<> started = music_start(*music, *options.music); !started) {
      const MusicFailure& failure = started.failure();
      switch (failure.fault) {
        case MusicFault::no_output:
        case MusicFault::stuck_output:
        case MusicFault::library:
          std::fprintf(options.err, "Could not initialize sound\nReason: %s\n",
                       failure.reason.c_str());
          break;
        case MusicFault::module:
          std::fprintf(options.err, "Could not load module, reason: %s\n", failure.reason.c_str());
          break;
      }
    }
    player.emplace(music);
  }
  // Taken over once the music's reports are out, so that they stay on the
  // main screen when the alternate one is left.
  std::optional<AlternateScreen> alternate_screen;
  if (options.alternate_screen) {
    alternate_screen.emplace(options.out, *options.alternate_screen);
  }
  write_banner(options.out);
  Dialogue dialogue{options.in, options.out};
  const ScreenSize size = options.terminal_size ? options.terminal_size()
                          : options.screen_size ? *options.screen_size
                                                : ask_screen(dialogue);
  const std::int32_t frames_per_second =
      options.frames_per_second ? *options.frames_per_second : ask_rate(dialogue);

  Pacing pacing{options.out, clock, 1'000'000 / frames_per_second, options.frame_limit, 0};
  if (options.alternate_screen) {
    pacing.lead = options.alternate_screen->home;
    pacing.fresh_lead = options.alternate_screen->clear_home;
  }
  pacing.terminal_size = options.terminal_size;
  pacing.terminal_changed = options.terminal_changed;
  std::srand(options.seed.value_or(static_cast<unsigned>(std::time(nullptr))));

  const auto screen = make_screen(size);
  MapPan map_pan = map_pan_new(assets.map_text);
  if (run_map_pan(map_pan, *screen, pacing) &&
      run_running_man(assets.run_pictures, map_pan, *screen, pacing)) {
    run_title(*screen, pacing);
  }
}

}  // namespace

int intro_main(const IntroOptions& options) {
  const auto stop_because = [&options](const char* why) {
    std::fflush(options.out);
    std::fprintf(options.err, "%s\n", why);
    return EXIT_FAILURE;
  };
  SystemClock system_clock;
  try {
    play(options, options.clock ? *options.clock : system_clock);
  } catch (const IntroError& error) {
    return stop_because(error.what());
  } catch (const std::bad_alloc&) {
    // An asset file too large to hold, for one.
    return stop_because("There is not enough memory to run the intro.");
  }
  return EXIT_SUCCESS;
}

}  // namespace sumbria
