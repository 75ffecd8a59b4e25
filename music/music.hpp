#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct MODULE;  // libmikmod's loaded module

namespace sumbria {

// Where the music goes: the output libmikmod picks by itself, or nowhere (the
// library then mixes as fast as it is asked, which tests rely on).
enum class MusicOutput { automatic, silent };

struct MusicOptions {
  std::string module_path = "looja.mod";
  MusicOutput output = MusicOutput::automatic;
};

// libmikmod initialised on an output; MikMod_Exit runs when this is destroyed.
class SoundLibrary {
 public:
  SoundLibrary() = default;
  SoundLibrary(SoundLibrary&& other) noexcept;
  SoundLibrary& operator=(SoundLibrary&& other) noexcept;
  ~SoundLibrary();

  // Registers every driver and loader, adds software music mixing to the
  // library's mode and initialises it on the output. Whatever the output
  // libraries print on standard error meanwhile is dropped: the caller reports
  // a failure in its own words. On failure the result is closed and reason
  // holds the library's text for it.
  static SoundLibrary open(MusicOutput output, std::string& reason);

  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// Stops a module that libmikmod loaded, if it is the one playing, and frees it.
struct ModuleRelease {
  void operator()(MODULE* module) const;
};
using ModuleHandle = std::unique_ptr<MODULE, ModuleRelease>;

// The intro's soundtrack: the library, the playing module, and where the
// audio mixed so far stands on the clock. The audio is kept mixed a little
// ahead of the clock, so that the output never runs dry between services.
struct Music {
  MusicOptions options;
  SoundLibrary library;  // declared first, so the module is released before the library
  ModuleHandle module;   // empty once loading has failed: silent for the rest of the run
  // The clock time at which the first audio the library mixed is heard; set
  // by the first service.
  std::optional<std::int64_t> output_origin_us;
};

// Sets up the library and starts the module. Failures are reported on err in
// one or two lines each and leave the music silent; none stops the intro.
void music_start(Music& music, std::FILE* err, MusicOptions options = {});

// Mixes audio up to a short lead past now_us, first loading the module again
// and restarting it if it has come to its end; the new song follows the old
// one in the output without a pause. A failed reload is silent and final.
void music_service(Music& music, std::int64_t now_us);

// The audio the library has mixed since it was opened, in microseconds.
std::int64_t music_mixed_us();

// Stops and frees the module, then shuts the library down.
void music_stop(Music& music);

// Services the music every 10 ms on a thread of its own for as long as it
// lives. A sound server takes its audio in steps of 100 ms and more, and a
// write to it blocks until the next step: on a thread of its own that wait
// holds up the music alone, never a frame. Nothing else may touch the music
// meanwhile.
class MusicPlayer {
 public:
  explicit MusicPlayer(Music& music);
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

 private:
  void run();

  Music& music_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;  // last, so that it starts once everything it uses is ready
};

}  // namespace sumbria
