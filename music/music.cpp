#include "music/music.hpp"

#include <fcntl.h>
#include <mikmod.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <utility>

#include "music/clock.hpp"

namespace sumbria {
namespace {

// Far enough ahead to ride out a late service, short of what a sound server
// holds for a client, so that a write to it rarely has to wait.
constexpr std::int64_t kLeadUs = 60'000;
// How often the player services the music.
constexpr auto kServiceInterval = std::chrono::milliseconds(10);
// Audio further behind the clock than this (the process was stopped, or the
// output stalled) is picked up where it is instead of being rushed.
constexpr std::int64_t kMaxCatchUpUs = 250'000;
// A bound on the mixing one service does, in case an output stops consuming.
constexpr int kMaxUpdatesPerService = 32;
// The module's channels are all the voices it needs.
constexpr int kMaxVoices = 4;

// Audio frames the mixer has made since the library was opened. The mixer
// reports them through a callback that carries no context, on whichever
// thread mixes, and libmikmod is one per process anyway.
std::atomic<std::int64_t> frames_mixed{0};

void count_mixed_frames(unsigned char* /*audio*/, std::size_t frames) {
  frames_mixed += static_cast<std::int64_t>(frames);
}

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

// A load that names a voice count sets the library's voices, and while the
// output runs that stops and restarts it, dropping whatever the sound server
// still holds; a reload passes 0 and keeps the voices the first load set.
ModuleHandle load_module(const std::string& path, int voices) {
  return ModuleHandle(Player_Load(path.c_str(), voices, /*curious=*/0));
}

// Loads the module again and starts it. The ended song stays the playing one
// until the new one takes its place: stopping it first would stop the output,
// and the sound server would drop the end of the song it still holds.
void restart_module(Music& music) {
  ModuleHandle next = load_module(music.options.module_path, /*voices=*/0);
  if (next) {
    Player_Start(next.get());
  }
  music.module = std::move(next);
}

void mix_ahead(Music& music, std::int64_t now_us) {
  // At the first service, and whenever the audio has fallen too far behind,
  // what has been mixed so far is what is heard now.
  if (!music.output_origin_us ||
      music_mixed_us() < now_us - *music.output_origin_us - kMaxCatchUpUs) {
    music.output_origin_us = now_us - music_mixed_us();
  }
  const std::int64_t heard_us = now_us - *music.output_origin_us;
  for (int update = 0; update < kMaxUpdatesPerService; ++update) {
    // Past the song's end the mixer would only make silence: the next
    // service restarts the song first.
    if (!Player_Active() || music_mixed_us() >= heard_us + kLeadUs) {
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
  md_device =
      output == MusicOutput::silent ? static_cast<UWORD>(MikMod_DriverFromAlias("nosound")) : 0;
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
    frames_mixed = 0;
    VC_SetCallback(count_mixed_frames);
    library.open_ = true;
  }
  return library;
}

void ModuleRelease::operator()(MODULE* module) const {
  // Freeing a module that another has replaced must leave that one playing.
  if (Player_GetModule() == module) {
    Player_Stop();
  }
  Player_Free(module);
}

void music_start(Music& music, std::FILE* err, MusicOptions options) {
  music_stop(music);
  music.options = std::move(options);
  music.output_origin_us.reset();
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
  Player_Start(music.module.get());
}

void music_service(Music& music, std::int64_t now_us) {
  if (!music.module) {
    return;
  }
  if (!Player_Active()) {
    restart_module(music);
    if (!music.module) {
      return;
    }
  }
  mix_ahead(music, now_us);
}

std::int64_t music_mixed_us() {
  const std::int64_t rate = md_mixfreq > 0 ? md_mixfreq : 44'100;
  return frames_mixed * 1'000'000 / rate;
}

void music_stop(Music& music) {
  music.module.reset();
  music.library = SoundLibrary{};
}

MusicPlayer::MusicPlayer(Music& music) : music_(music), thread_([this] { run(); }) {}

MusicPlayer::~MusicPlayer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  thread_.join();
}

void MusicPlayer::run() {
  SystemClock clock;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    music_service(music_, clock.now_us());
    lock.lock();
    // Music without a module stays silent for good: nothing to wake up for.
    if (!music_.module) {
      return;
    }
    stop_requested_.wait_for(lock, kServiceInterval, [this] { return stopping_; });
  }
}

}  // namespace sumbria
