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
#include "scenes/map_pan.hpp"
#include "scenes/pacing.hpp"
#include "scenes/running_man.hpp"
#include "scenes/title.hpp"
#include "viewers/stream_viewer.hpp"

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

// Why the intro plays on in silence, in the sound library's own sentences.
void report_silence(const SoundtrackSilence& silence, std::FILE* err) {
  switch (silence.cause) {
    case SoundtrackSilence::Cause::no_sound:
      std::fprintf(err, "Could not initialize sound\nReason: %s\n", silence.reason.c_str());
      break;
    case SoundtrackSilence::Cause::no_module:
      std::fprintf(err, "Could not load module, reason: %s\n", silence.reason.c_str());
      break;
  }
}

void play(const IntroOptions& options, Viewer& viewer, Clock& clock) {
  // A missing picture is worth knowing before answering any questions.
  const Assets assets = load_assets(options.asset_dir);

  StartedSoundtrack soundtrack;
  if (options.music) {
    soundtrack = soundtrack_start(options.find_music, *options.music);
    if (soundtrack.silence) {
      report_silence(*soundtrack.silence, options.err);
    }
  }
  // Taken over once the music's reports are out, so that they stay on the
  // main screen when the alternate one is left.
  viewer.begin_show();
  if (options.banner) {
    write_banner(viewer.out(), *options.banner);
  }
  Dialogue dialogue{viewer.in(), viewer.out()};
  const ViewerLimits limits = viewer.limits();
  const std::optional<ScreenSize> given_size = viewer.size();
  const ScreenSize size = limit_size(limits, given_size ? *given_size : ask_screen(dialogue));
  const std::int32_t frames_per_second = limit_rate(
      limits, options.frames_per_second ? *options.frames_per_second : ask_rate(dialogue));
  viewer.take_keys();

  Pacing pacing{
      viewer,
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
  std::optional<StreamViewer> plain;
  if (options.viewer == nullptr) {
    plain.emplace(StreamViewerSetup{});
  }
  Viewer& viewer = options.viewer != nullptr ? *options.viewer : *plain;
  SystemClock system_clock;
  try {
    play(options, viewer, options.clock != nullptr ? *options.clock : system_clock);
  } catch (const IntroError& error) {
    std::fflush(viewer.out());
    // A viewer who ended the dialogue or left ended the show.
    if (viewer.left()) {
      return EXIT_SUCCESS;
    }
    return report_failure(error, options.err);
  } catch (const std::bad_alloc&) {
    // An asset file too large to hold, for one.
    std::fflush(viewer.out());
    return report_failure(IntroError(kOutOfMemory), options.err);
  }
  return EXIT_SUCCESS;
}

}  // namespace sumbria
