#pragma once

#include <cstdio>
#include <memory>

#include "music/music.hpp"

namespace sumbria {

// The music while the intro plays: it plays from the start until the last
// owner lets it go, and a failure to start has already been reported.
using Soundtrack = std::shared_ptr<void>;

// How the music is started: in the program itself, or in the music module
// that is only loaded when music is to play, so that a run without music
// never loads a sound library.
using SoundtrackStart = Soundtrack (*)(const MusicOptions& options, std::FILE* err);

// Starts the music in this program; says on err, in the sound library's own
// sentences, why it plays on in silence.
Soundtrack start_music_here(const MusicOptions& options, std::FILE* err);

// Loads the music module from beside the program, or from where it is
// installed, and starts the music in it; a module that cannot be loaded is
// reported as sound that could not start.
Soundtrack start_music_from_module(const MusicOptions& options, std::FILE* err);

// What the music module exports, by this name: its start_music_here.
extern "C" void sumbria_music_start(const MusicOptions* options, std::FILE* err,
                                    Soundtrack* soundtrack);
inline constexpr const char* kMusicModuleEntry = "sumbria_music_start";
inline constexpr const char* kMusicModuleFileName = "sumbria-music.so";

}  // namespace sumbria
