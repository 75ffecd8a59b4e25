#include "music/music.hpp"

#include <mikmod.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "music/clock.hpp"
#include "music/mixer.hpp"
#include "music/pacer.hpp"

namespace sumbria {
namespace {

// The song's own channels, up to this many voices: a format with new-note
// actions plays more voices than it has channels.
constexpr int kMaxVoices = 64;
// How long stopping the player waits for the thread to finish its write.
constexpr auto kStopTimeout = std::chrono::seconds(1);
// How far ahead of the system's clock the music may go on an output that
// holds none of what it takes. Such an output plays nothing in real time
// (alsa-lib's null device drops it all at once), and the clock paces the
// music instead of a core spent mixing for nobody. It might yet play from a
// buffer it does not count, as a plugin of its own may: a second ahead is as
// much as any output here holds, and keeps that one fed.
constexpr std::int64_t kUnheardLeadUs = 1'000'000;

// libmikmod keeps one process-wide registry of drivers and loaders, and
// registering one twice would corrupt it.
void register_mixer_and_loaders() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    MikMod_RegisterDriver(&mixer_driver());
    MikMod_RegisterAllLoaders();
  });
}

ModuleHandle load_module(const std::string& path, int voices) {
  return ModuleHandle(Player_Load(path.c_str(), voices, /*curious=*/0));
}

void start_song(Music& music) {
  Player_Start(music.module.get());
  mixer_watch(music.module.get());
  music.song_start_frame = mixer_frames();
}

// Loads the song again and starts it. A load that names a voice count sets
// the library's voices, so a reload passes 0 and keeps the ones the first
// load set. Stopping the ended song first restarts the mixer's tick, so the
// new song's first tick comes right where the old one's end was cut.
void restart_song(Music& music) {
  ModuleHandle next = load_module(music.options.module_path, /*voices=*/0);
  Player_Stop();
  music.module = std::move(next);
  if (music.module) {
    start_song(music);
  }
}

// For no output, libmikmod's reason is no device, whatever the output's own
// was: the library would have said the same had it looked for one itself.
MusicFailure no_device(MusicFault fault) { return {fault, MikMod_strerror(MMERR_OPENING_AUDIO)}; }

MusicResult<std::unique_ptr<AudioOutput>> open_output(OutputChoice choice) {
  if (choice == OutputChoice::silent) {
    return open_silent_output();
  }
  // A sound server that is there but stuck is most likely where ALSA's
  // default device leads too, and an ALSA plugin waits for it without end.
  MusicResult<std::unique_ptr<AudioOutput>> output = open_pulse_output();
  if (!output && output.failure().fault != MusicFault::stuck_output) {
    output = open_alsa_output();
  }
  if (!output) {
    return no_device(output.failure().fault);
  }
  return output;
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

MusicResult<SoundLibrary> SoundLibrary::open(unsigned rate) {
  register_mixer_and_loaders();
  md_device = 0;
  mixer_set_rate(rate);
  // The outputs take 16-bit stereo; the other settings stay the library's.
  md_mode =
      static_cast<UWORD>((md_mode | DMODE_SOFT_MUSIC | DMODE_16BITS | DMODE_STEREO) & ~DMODE_FLOAT);
  if (MikMod_Init("") != 0) {
    return MusicFailure{MusicFault::library, MikMod_strerror(MikMod_errno)};
  }
  SoundLibrary library;
  library.open_ = true;
  return library;
}

void ModuleRelease::operator()(MODULE* module) const {
  // Freeing a module that another has replaced must leave that one playing.
  if (Player_GetModule() == module) {
    Player_Stop();
  }
  Player_Free(module);
}

MusicResult<> music_start(Music& music, MusicOptions options) {
  MusicResult<std::unique_ptr<AudioOutput>> output = open_output(options.output);
  if (!output) {
    music_stop(music);
    music.options = std::move(options);
    return output.failure();
  }
  return music_start_on(music, std::move(options), std::move(output.value()));
}

MusicResult<> music_start_on(Music& music, MusicOptions options,
                             std::unique_ptr<AudioOutput> output) {
  music_stop(music);
  music.options = std::move(options);
  if (!output) {
    return no_device(MusicFault::no_output);
  }
  MusicResult<SoundLibrary> library = SoundLibrary::open(output->rate());
  if (!library) {
    // Loading a module into a library that failed to start crashes libmikmod.
    return library.failure();
  }
  music.library = std::move(library.value());
  music.output = std::move(output);
  music.module = load_module(music.options.module_path, kMaxVoices);
  if (!music.module) {
    return MusicFailure{MusicFault::module, MikMod_strerror(MikMod_errno)};
  }
  start_song(music);
  return {};
}

bool music_play_chunk(Music& music) {
  if (!music.module) {
    return false;
  }
  const std::int64_t chunk_start = mixer_frames();
  const std::span<const std::int16_t> chunk = mixer_mix();
  if (chunk.empty()) {
    // The library has stopped mixing; waiting for it would be waiting for good.
    music.module.reset();
    return false;
  }
  const std::optional<std::int64_t> song_end = mixer_song_end();
  std::size_t frames = chunk.size() / 2;
  if (song_end) {
    frames = std::min(frames, static_cast<std::size_t>(*song_end - chunk_start));
  }
  if (frames > 0 && !music.output->write(chunk.data(), frames)) {
    music.module.reset();
    return false;
  }
  music.frames_written += static_cast<std::int64_t>(frames);
  if (song_end) {
    // A song that ends before it has played anything would be loaded again
    // and again, as fast as the disk allows, for nothing.
    if (*song_end == music.song_start_frame) {
      music.module.reset();
      return false;
    }
    restart_song(music);
  }
  return static_cast<bool>(music.module);
}

void music_stop(Music& music) {
  music.module.reset();
  music.library = SoundLibrary{};
  music.output.reset();
  music.frames_written = 0;
}

MusicPlayer::MusicPlayer(std::shared_ptr<Music> music) : shared_(std::make_shared<Shared>()) {
  // The output lives as long as the music, which the thread keeps alive.
  shared_->output = music->output.get();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread(run, std::move(music), shared_);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

MusicPlayer::~MusicPlayer() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
  if (shared_->output != nullptr) {
    shared_->output->interrupt();
  }
  if (shared_->changed.wait_for(lock, kStopTimeout, [this] { return shared_->finished; })) {
    lock.unlock();
    thread_.join();
  } else {
    thread_.detach();
  }
}

// Whether an output paces the music is what it says it holds, not how long
// its writes take: on a busy machine a write to one that plays nothing can
// take as long as one that waited for room.
void MusicPlayer::run(std::shared_ptr<Music> music, std::shared_ptr<Shared> shared) {
  SystemClock clock;
  ClockPacer pacer;
  pacer.lead_us = kUnheardLeadUs;
  std::unique_lock lock(shared->mutex);
  while (!shared->stopping) {
    lock.unlock();
    const std::int64_t written_before = music->frames_written;
    const bool playing = music_play_chunk(*music);
    std::int64_t wait_us = 0;
    if (playing && music->output->held_frames() > 0) {
      // It plays what it took in real time, and its writes wait for it.
      pacer_release(pacer);
    } else if (playing) {
      const std::int64_t now_us = clock.now_us();
      const std::int64_t written = music->frames_written - written_before;
      wait_us = pacer_take(pacer, now_us, written, music->output->rate()) - now_us;
    }
    lock.lock();
    if (!playing) {
      break;
    }
    if (wait_us > 0) {
      shared->changed.wait_for(lock, std::chrono::microseconds(wait_us),
                               [&] { return shared->stopping; });
    }
  }
  shared->finished = true;
  shared->changed.notify_all();
}

}  // namespace sumbria
