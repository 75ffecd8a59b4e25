#include "music/music.hpp"

#include <fcntl.h>
#include <mikmod.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>

namespace sumbria {
namespace {

// Far enough ahead to ride out a late service, well short of the output's
// buffer (about 100 ms on a sound server), so that writes never block.
constexpr std::int64_t kLeadUs = 60'000;
// How often the waits service the music.
constexpr std::int64_t kServiceSliceUs = 10'000;
// The longest slice of a frame's music wait, which sets its rounding.
constexpr std::int64_t kWaitSliceUs = 100'000;
// A song further behind the clock than this (the process was stopped, or the
// output stalled) is picked up where it is instead of being rushed.
constexpr std::int64_t kMaxCatchUpUs = 250'000;
// A bound on the mixing one service does, in case an output stops consuming.
constexpr int kMaxUpdatesPerService = 32;
// The module's channels are all the voices it needs.
constexpr int kMaxVoices = 4;

// Points file descriptor 2 at /dev/null for as long as it lives.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) {
      dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
      close(null);
    }
  }
  ~StandardErrorSilenced() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_ = -1;
};

// libmikmod keeps one process-wide registry of drivers and loaders, and
// registering a driver twice would corrupt it.
void register_drivers_and_loaders() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    MikMod_RegisterAllDrivers();
    MikMod_RegisterAllLoaders();
  });
}

std::int64_t song_time_us(const MODULE& module) {
  return std::int64_t{module.sngtime} * 1'000'000 / 1024;
}

// Frames the mixer has made since the playing module started. The mixer
// reports them through a callback that carries no context, and libmikmod is
// one per process anyway.
std::int64_t frames_mixed = 0;

void count_mixed_frames(unsigned char* /*mix*/, std::size_t frames) {
  frames_mixed += static_cast<std::int64_t>(frames);
}

std::int64_t mixed_us() { return frames_mixed * 1'000'000 / md_mixfreq; }

void start_module(MODULE* module) {
  frames_mixed = 0;
  Player_Start(module);
}

// A load that names a voice count sets the library's voices again, and while
// the output runs that stops and restarts it, dropping whatever the sound
// server still holds: a reload keeps the voices the first load set.
ModuleHandle load_module(const std::string& path, int voices) {
  return ModuleHandle(Player_Load(path.c_str(), voices, /*curious=*/0));
}

// Loads the module again and starts it where the ended one stopped on the
// clock, so the new song follows the old one without a pause. The ended song
// stays the playing one until the new one takes its place: stopping it would
// stop the output, and the sound server would drop the last part of the song
// it still holds. What the mixer made past the song's own time delays every
// later song by as much, or the output would gain that much at each restart
// until its writes blocked.
void restart_module(Music& music) {
  const std::int64_t song_us = song_time_us(*music.module);
  music.song_origin_us += song_us;
  music.song_delay_us += mixed_us() - song_us;
  ModuleHandle next = load_module(music.options.module_path, /*voices=*/0);
  if (next) {
    start_module(next.get());
  }
  music.module = std::move(next);
}

void mix_ahead(Music& music, std::int64_t now_us) {
  const MODULE& module = *music.module;
  std::int64_t heard_us = now_us - music.song_origin_us - music.song_delay_us;
  if (song_time_us(module) < heard_us - kMaxCatchUpUs) {
    music.song_origin_us = now_us - song_time_us(module);
    music.song_delay_us = 0;
    heard_us = song_time_us(module);
  }
  const std::int64_t target_us = heard_us + kLeadUs;
  for (int update = 0; update < kMaxUpdatesPerService; ++update) {
    if (!Player_Active() || song_time_us(module) >= target_us) {
      return;
    }
    MikMod_Update();
  }
}

}  // namespace

SoundLibrary::SoundLibrary(SoundLibrary&& other) noexcept
    : open_(std::exchange(other.open_, false)) {}

SoundLibrary& SoundLibrary::operator=(SoundLibrary&& other) noexcept {
  if (this != &other) {
    if (open_) {
      MikMod_Exit();
    }
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

SoundLibrary::~SoundLibrary() {
  if (open_) {
    MikMod_Exit();
  }
}

SoundLibrary SoundLibrary::open(MusicOutput output, std::string& reason) {
  register_drivers_and_loaders();
  md_device = output == MusicOutput::silent
                  ? static_cast<UWORD>(MikMod_DriverFromAlias("nosound"))
                  : UWORD{0};
  md_mode = static_cast<UWORD>(md_mode | DMODE_SOFT_MUSIC);
  int failed = 0;
  {
    // ALSA, for one, prints lines of its own when there is no sound card.
    const StandardErrorSilenced quiet;
    failed = MikMod_Init("");
  }
  SoundLibrary library;
  if (failed) {
    reason = MikMod_strerror(MikMod_errno);
  } else {
    VC_SetCallback(count_mixed_frames);
    library.open_ = true;
  }
  return library;
}

void ModuleRelease::operator()(MODULE* module) const {
  // Only the playing module stops the output; freeing one that another has
  // replaced must leave that one playing.
  if (Player_GetModule() == module) {
    Player_Stop();
  }
  Player_Free(module);
}

void music_start(Music& music, std::FILE* err, MusicOptions options) {
  music_stop(music);
  music.options = std::move(options);
  music.clock_started = false;
  music.song_delay_us = 0;
  std::string reason;
  music.library = SoundLibrary::open(music.options.output, reason);
  if (!music.library) {
    // Loading a module into a library that failed to start crashes libmikmod.
    std::fprintf(err, "Could not initialize sound\nReason: %s\n", reason.c_str());
    return;
  }
  music.module = load_module(music.options.module_path, kMaxVoices);
  if (!music.module) {
    std::fprintf(err, "Could not load module, reason: %s\n", MikMod_strerror(MikMod_errno));
    return;
  }
  start_module(music.module.get());
}

void music_service(Music& music, std::int64_t now_us) {
  if (!music.module) {
    return;
  }
  if (!music.clock_started) {
    music.song_origin_us = now_us;
    music.clock_started = true;
  }
  if (!Player_Active()) {
    restart_module(music);
    if (!music.module) {
      return;
    }
  }
  mix_ahead(music, now_us);
}

void music_sleep(Music& music, Clock& clock, std::int64_t duration_us) {
  if (duration_us <= 0) {
    return;
  }
  const std::int64_t deadline_us = clock.now_us() + duration_us;
  for (std::int64_t now_us = clock.now_us(); now_us < deadline_us; now_us = clock.now_us()) {
    clock.sleep_until_us(std::min(deadline_us, now_us + kServiceSliceUs));
    music_service(music, clock.now_us());
  }
}

std::int64_t music_wait_duration_us(std::int32_t frame_period_us) {
  if (frame_period_us <= 0) {
    return 0;
  }
  const std::int64_t slice_us = std::min<std::int64_t>(kWaitSliceUs, frame_period_us);
  const std::int64_t slices = (frame_period_us + slice_us - 1) / slice_us;
  return slices * slice_us;
}

void music_wait(Music& music, Clock& clock, std::int32_t frame_period_us) {
  music_sleep(music, clock, music_wait_duration_us(frame_period_us));
}

void music_stop(Music& music) {
  music.module.reset();
  music.library = SoundLibrary{};
}

}  // namespace sumbria
