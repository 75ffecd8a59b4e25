#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "music/module_source.hpp"
#include "music/output.hpp"
#include "music/result.hpp"

struct MODULE;  // libmikmod's loaded module

namespace sumbria {

// Where the music goes: the first sound output that opens (a PulseAudio or
// PipeWire server, then ALSA's default device), or nowhere, at the pace it
// would play.
enum class OutputChoice { automatic, silent };

struct MusicOptions {
  std::string module_path = "looja.mod";
  OutputChoice output = OutputChoice::automatic;
};

// libmikmod initialised on its software mixer (music/mixer.hpp) at a given
// rate; MikMod_Exit runs when this is destroyed.
class SoundLibrary {
 public:
  SoundLibrary() = default;
  SoundLibrary(SoundLibrary&& other) noexcept;
  SoundLibrary& operator=(SoundLibrary&& other) noexcept;
  ~SoundLibrary();

  // Registers the mixer and every module loader, adds software music mixing
  // to the library's mode and initialises it. Fails with library and the
  // library's reason.
  static MusicResult<SoundLibrary> open(unsigned rate);

  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// Stops a module that libmikmod loaded, if it is the one playing, and frees it.
struct ModuleRelease {
  void operator()(MODULE* module) const;
};
using ModuleHandle = std::unique_ptr<MODULE, ModuleRelease>;

// The next copy of the song, loading on a thread of its own while the one
// before it plays, so that however large the module is, the new copy is
// there to start on the tick after the song's end. The thread takes no
// signals. Destroying this waits for the load and frees what it loaded.
class SongLoad {
 public:
  // Starts loading a copy from source, which must outlive this.
  explicit SongLoad(const ModuleSource& source);
  ~SongLoad();
  SongLoad(const SongLoad&) = delete;
  SongLoad& operator=(const SongLoad&) = delete;

  // Waits until the copy has loaded, or failed to.
  void wait();
  // The copy, once it has loaded; empty if it failed.
  ModuleHandle take();

 private:
  ModuleHandle module_;
  std::thread thread_;
};

// The intro's soundtrack: where it plays, the library that mixes it and the
// song that is playing.
struct Music {
  MusicOptions options;
  std::unique_ptr<AudioOutput> output;  // first, so that it is closed last
  SoundLibrary library;
  ModuleSource source;  // where each copy of the song is loaded from
  ModuleHandle module;  // empty once loading has failed: silent for the rest of the run
  // The copy after the one playing, loading from the start of that one on;
  // after the library and the song, so that it is finished with first.
  std::optional<SongLoad> next;
  // Where the playing song began, in frames mixed since the library opened.
  std::int64_t song_start_frame = 0;
  // Frames the output has taken since it opened.
  std::int64_t frames_written = 0;
};

// Opens the output that options name, sets up the library and starts the
// module, and begins loading its next copy. A failure leaves the music silent
// and says which step failed, with libmikmod's reason: for an output that did
// not open, its reason for no device, whatever the output's own was; for a
// module that is neither a regular file nor a pipe, what it is. The module is
// not looked at unless the library started; a module that comes through a
// pipe is read whole then, and each copy of the song loaded from those bytes.
MusicResult<> music_start(Music& music, MusicOptions options = {});

// The same on an output the caller opened; a null output is one that could
// not be opened.
MusicResult<> music_start_on(Music& music, MusicOptions options,
                             std::unique_ptr<AudioOutput> output);

// Mixes the next stretch of the song and writes it to the output, which
// waits while it is full. At the song's end the stretch is cut exactly where
// the song ended and the next copy, loaded meanwhile, is started (waited for
// if it is not there yet), so that the song's new beginning follows its end
// with no tick lost and none added, and the copy after it begins to load.
// Returns false once there is nothing more to play: no song, a copy that
// failed to load, or an output that has failed; the music is then silent for
// good.
bool music_play_chunk(Music& music);

// Stops and frees the module, then shuts the library and the output down.
void music_stop(Music& music);

// Plays the music on a thread of its own for as long as it lives, so that an
// output's waits hold up the music alone, never a frame, and at the pace of
// the output: an output that holds none of what it takes is held to the
// system's clock.
// Nothing else may touch the music meanwhile. The thread takes no signals:
// they are for the intro's own thread.
class MusicPlayer {
 public:
  explicit MusicPlayer(std::shared_ptr<Music> music);
  // Interrupts the output's write and waits a moment for the thread to
  // finish. An output whose write cannot be interrupted and takes no audio
  // at all (a device stuck in its driver) would keep it for good: the thread
  // is then left to it, and keeps the music alive.
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;  // stopping or finished
    bool stopping = false;
    bool finished = false;
    AudioOutput* output = nullptr;  // the music's, if any
  };
  static void run(std::shared_ptr<Music> music, std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace sumbria
