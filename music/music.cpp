#include "music/music.hpp"

#include <mikmod.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/clock.hpp"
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

// A thread that takes no signals: they are for the intro's own thread.
template <typename Run>
std::thread thread_without_signals(Run run) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread thread(std::move(run));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

// A module file read for libmikmod's loaders as libmikmod's own reader of a
// FILE reads it, but without taking the stream's lock for each byte: in a
// program with threads, that lock makes a 16-bit sample of 64 MiB take about
// a second to load rather than a tenth of one. The stream is this load's
// alone.
struct FileReader {
  MREADER core{};  // first, so that libmikmod's MREADER* is this
  std::FILE* file = nullptr;

  static std::FILE* of(MREADER* reader) { return reinterpret_cast<FileReader*>(reader)->file; }

  static int seek(MREADER* reader, long offset, int whence) {
    return std::fseek(of(reader), whence == SEEK_SET ? offset + reader->iobase : offset, whence);
  }
  static long tell(MREADER* reader) { return std::ftell(of(reader)) - reader->iobase; }
  static BOOL read(MREADER* reader, void* to, std::size_t size) {
    return fread_unlocked(to, size, 1, of(reader)) == 1;
  }
  static int get(MREADER* reader) { return getc_unlocked(of(reader)); }
  static BOOL eof(MREADER* reader) { return feof_unlocked(of(reader)) != 0; }

  explicit FileReader(std::FILE* stream) : file(stream) {
    core.Seek = seek;
    core.Tell = tell;
    core.Read = read;
    core.Get = get;
    core.Eof = eof;
  }
};
static_assert(std::is_standard_layout_v<FileReader>);

// A pipe's module, read once into memory, read for libmikmod's loaders
// exactly as a file is: the end is reached only by reading past it, and a
// read that finds less than it asks for keeps what it found. A module cut
// short in its samples then loads and plays what is there, as it does from
// a file; libmikmod's own reader of memory refuses it.
struct MemoryReader {
  MREADER core{};  // first, so that libmikmod's MREADER* is this
  std::string_view bytes;
  long at = 0;
  bool past_end = false;

  static MemoryReader& of(MREADER* reader) { return *reinterpret_cast<MemoryReader*>(reader); }
  long size() const { return static_cast<long>(bytes.size()); }

  static int seek(MREADER* reader, long offset, int whence) {
    MemoryReader& self = of(reader);
    const long from = whence == SEEK_SET   ? reader->iobase
                      : whence == SEEK_CUR ? self.at
                                           : self.size();
    if (from + offset < 0) {
      return -1;
    }
    self.at = from + offset;
    self.past_end = false;
    return 0;
  }
  static long tell(MREADER* reader) { return of(reader).at - reader->iobase; }
  static BOOL read(MREADER* reader, void* to, std::size_t size) {
    MemoryReader& self = of(reader);
    const long left = std::max(0L, self.size() - self.at);
    const auto count =
        static_cast<long>(std::min<std::size_t>(size, static_cast<std::size_t>(left)));
    if (count > 0) {
      std::memcpy(to, self.bytes.data() + self.at, static_cast<std::size_t>(count));
      self.at += count;
    }
    if (static_cast<std::size_t>(count) < size) {
      self.past_end = true;
      return 0;
    }
    return 1;
  }
  static int get(MREADER* reader) {
    MemoryReader& self = of(reader);
    if (self.at >= self.size()) {
      self.past_end = true;
      return EOF;
    }
    return static_cast<unsigned char>(self.bytes[static_cast<std::size_t>(self.at++)]);
  }
  static BOOL eof(MREADER* reader) { return of(reader).past_end; }

  explicit MemoryReader(std::string_view module) : bytes(module) {
    core.Seek = seek;
    core.Tell = tell;
    core.Read = read;
    core.Get = get;
    core.Eof = eof;
  }
};
static_assert(std::is_standard_layout_v<MemoryReader>);

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Loads one copy of the song. A load that names a voice count sets the
// library's voices, so that only the first load may name one: a later one
// passes 0, keeps the voices the first set, and leaves the voices alone
// while the copy before it plays.
MusicResult<ModuleHandle> load_module(const ModuleSource& source, int voices) {
  ModuleHandle loaded;
  if (const auto* read_once = std::get_if<ModuleBytes>(&source)) {
    MemoryReader reader(read_once->bytes);
    loaded.reset(Player_LoadGeneric(&reader.core, voices, /*curious=*/0));
  } else {
    MusicResult<std::FILE*> opened = module_path_open(std::get<ModulePath>(source));
    if (!opened) {
      return opened.failure();
    }
    const std::unique_ptr<std::FILE, FileClose> file(opened.value());
    FileReader reader(file.get());
    loaded.reset(Player_LoadGeneric(&reader.core, voices, /*curious=*/0));
  }
  if (!loaded) {
    return MusicFailure{MusicFault::module, MikMod_strerror(MikMod_errno)};
  }
  return loaded;
}

void start_song(Music& music) {
  Player_Start(music.module.get());
  mixer_watch(music.module.get());
  music.song_start_frame = mixer_frames();
  music.next.emplace(music.source);
}

// Starts the copy loaded meanwhile. Stopping the ended song first restarts
// the mixer's tick, so the new song's first tick comes right where the old
// one's end was cut.
void restart_song(Music& music) {
  ModuleHandle next = music.next ? music.next->take() : ModuleHandle{};
  music.next.reset();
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
  // The outputs take 16-bit stereo, and the mixer decides on interpolation
  // (music/mixer.hpp); the other settings stay the library's.
  md_mode =
      static_cast<UWORD>((md_mode | DMODE_SOFT_MUSIC | DMODE_16BITS | DMODE_STEREO) & ~DMODE_FLOAT);
  if (MikMod_Init("") != 0) {
    return MusicFailure{MusicFault::library, MikMod_strerror(MikMod_errno)};
  }
  SoundLibrary library;
  library.open_ = true;
  return library;
}

SongLoad::SongLoad(const ModuleSource& source)
    : thread_(thread_without_signals([this, &source] {
        // It loads while the mixer mixes the copy before it, on the mixer's
        // own terms (music/mixer.hpp).
        MusicResult<ModuleHandle> loaded = load_module(source, /*voices=*/0);
        if (loaded) {
          module_ = std::move(loaded.value());
        }
      })) {}

SongLoad::~SongLoad() { wait(); }

void SongLoad::wait() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

ModuleHandle SongLoad::take() {
  wait();
  return std::move(module_);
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
  MusicResult<ModuleSource> source = module_source_open(music.options.module_path);
  if (!source) {
    return source.failure();
  }
  music.source = std::move(source.value());
  MusicResult<ModuleHandle> module = load_module(music.source, kMaxVoices);
  if (!module) {
    return module.failure();
  }
  music.module = std::move(module.value());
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
  music.next.reset();
  music.module.reset();
  music.library = SoundLibrary{};
  music.output.reset();
  music.frames_written = 0;
}

MusicPlayer::MusicPlayer(std::shared_ptr<Music> music) : shared_(std::make_shared<Shared>()) {
  // The output lives as long as the music, which the thread keeps alive.
  shared_->output = music->output.get();
  thread_ = thread_without_signals(
      [music = std::move(music), shared = shared_]() mutable { run(std::move(music), shared); });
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
