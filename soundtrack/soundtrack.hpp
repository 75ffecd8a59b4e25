#pragma once

#include <optional>
#include <string>
#include <variant>

#include "soundtrack/sumbria_music.h"

namespace sumbria {

// Where the music goes: the first sound output that opens (a PulseAudio or
// PipeWire server, then ALSA's default device), or nowhere, at the pace it
// would play.
enum class SoundOutput { automatic, silent };

// What is asked of the music.
struct SoundtrackOptions {
  std::string module_path = "looja.mod";
  SoundOutput output = SoundOutput::automatic;
};

// Why the music is silent: no sound (no output, or the sound library did
// not start on it) or no song, with the reason in the failed library's words.
struct SoundtrackSilence {
  enum class Cause { no_sound, no_module };
  Cause cause = Cause::no_sound;
  std::string reason;
};

// The music's entry points.
struct MusicEntry {
  decltype(&sumbria_music_start) start = nullptr;
  decltype(&sumbria_music_stop) stop = nullptr;
};

// Where they are found: in the music module, or in the program itself.
using MusicEntryFound = std::variant<MusicEntry, SoundtrackSilence>;
using MusicEntryFinder = MusicEntryFound (*)();

// Loads the music module from where the program is installed, or from beside
// the program as it is built: a run without music never loads it, nor any
// sound library. A module that cannot be loaded is sound that cannot start.
MusicEntryFound music_from_module();

// The music linked into the program, for tests and benchmarks that play it
// in-process; defined by the library sumbria_soundtrack_linked alone.
MusicEntryFound music_linked();

// The music while the intro plays: it plays until this is destroyed.
class Soundtrack {
 public:
  Soundtrack() = default;
  Soundtrack(MusicEntry entry, sumbria_music* music) : entry_(entry), music_(music) {}
  Soundtrack(Soundtrack&& other) noexcept;
  Soundtrack& operator=(Soundtrack&& other) noexcept;
  ~Soundtrack();

 private:
  MusicEntry entry_;
  sumbria_music* music_ = nullptr;
};

// The music started, and why it is silent if it is.
struct StartedSoundtrack {
  Soundtrack music;
  std::optional<SoundtrackSilence> silence;
};

// Starts the music through the entry points that find gives.
StartedSoundtrack soundtrack_start(MusicEntryFinder find, const SoundtrackOptions& options);

}  // namespace sumbria
