#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "music/clock.hpp"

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

// Stops a module that libmikmod loaded and frees it.
struct ModuleRelease {
  void operator()(MODULE* module) const;
};
using ModuleHandle = std::unique_ptr<MODULE, ModuleRelease>;

// The intro's soundtrack. The module's song is kept mixed a little ahead of
// the clock, so the output never runs dry between two services and never
// holds so much that a write to it would block.
struct Music {
  MusicOptions options;
  SoundLibrary library;  // declared first, so the module is released before the library
  ModuleHandle module;   // empty once loading has failed: silent for the rest of the run
  bool clock_started = false;
  // The clock time at which song time 0 of the playing module is heard, by
  // the songs' own times: each song starts where the one before it ended.
  std::int64_t song_origin_us = 0;
  // How much later than that the output really plays it: after a song ends
  // the mixer fills out its chunk, and the tick it is in, before the next
  // song starts, and a song's own time can be a tick off the sound mixed for
  // it where the tempo changes.
  std::int64_t song_delay_us = 0;
};

// Sets up the library and starts the module. Failures are reported on err in
// one or two lines each and leave the music silent; none stops the intro.
void music_start(Music& music, std::FILE* err, MusicOptions options = {});

// Mixes the song up to a short lead past now_us, first loading the module
// again and restarting it if it has come to its end. A failed reload is
// silent and final.
void music_service(Music& music, std::int64_t now_us);

// Sleeps duration_us microseconds in slices of at most 10 ms, servicing the
// music after each. Nothing at all happens for a duration of 0 or less.
void music_sleep(Music& music, Clock& clock, std::int64_t duration_us);

// How long the music's half of a frame's wait lasts: one frame period, cut
// into slices of at most 100 ms and rounded up to whole slices.
std::int64_t music_wait_duration_us(std::int32_t frame_period_us);

// The music's half of a frame's wait: music_sleep for music_wait_duration_us.
void music_wait(Music& music, Clock& clock, std::int32_t frame_period_us);

// Stops and frees the module, then shuts the library down.
void music_stop(Music& music);

}  // namespace sumbria
