#pragma once

#include <cstdint>
#include <optional>
#include <span>

struct MDRIVER;  // libmikmod's output driver
struct MODULE;   // libmikmod's loaded module

namespace sumbria {

// libmikmod's software mixer behind a driver that plays nothing itself:
// mixer_mix mixes one chunk, which the music player then takes and writes to
// an output of its own. libmikmod's own drivers each decide for themselves
// how they wait for their device, and none of them lets the caller cut a
// chunk where a song ends; this one leaves both to the player.
// libmikmod is one per process, and so is this.
//
// A chunk is mixed while the next copy of the song loads on another thread.
// MikMod_Update would wait for the library's lock, which a load holds from
// its start to its end; the mixer mixes without it, and in libmikmod 3.3 a
// load with no voice count touches nothing that mixing does: it fills sample
// slots that no voice plays yet and a MODULE of its own. Everything else that
// changes the library (starting, stopping or freeing a song, a load that sets
// the voices) waits until no load is under way.
MDRIVER& mixer_driver();

// Mixes at this rate from the next MikMod_Init on.
void mixer_set_rate(unsigned rate);

// Whether the mixer interpolates between a sample's points (the default)
// from the next MikMod_Init on. Without it each output frame takes the
// nearest point, and a sample played at any rate but the mixer's own mirrors
// its sound above it: a haze over 15 kHz over every held note. It costs
// about a tenth of a millisecond of CPU a second of music.
void mixer_set_interpolation(bool on);

// Mixes the next chunk and returns it, interleaved stereo; empty when the
// library's output is off (no song playing), as MikMod_Update then mixes
// nothing. The chunk stays valid until the next call.
std::span<const std::int16_t> mixer_mix();

// Frames mixed since the library was initialised.
std::int64_t mixer_frames();

// The song whose end mixer_song_end looks for.
void mixer_watch(const MODULE* song);

// Where the watched song came to its end, counted in frames since the
// library was initialised, once it has: the first frame of the tick at
// which it ran out of rows. Everything mixed from there on is no part of it.
std::optional<std::int64_t> mixer_song_end();

}  // namespace sumbria
