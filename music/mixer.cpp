#include "music/mixer.hpp"

#include <mikmod.h>

#include <array>
#include <cstddef>

namespace sumbria {
namespace {

// About 23 ms at 44.1 kHz: a write to an output waits for room this often.
constexpr std::size_t kChunkFrames = 1024;

// Set before the library is initialised, and read as it is.
bool interpolating = true;

// Everything here is touched only on the one thread that plays the music:
// by mixer_mix and from inside the library's calls that it makes.
std::array<std::int16_t, 2 * kChunkFrames> chunk;
std::int64_t frames_mixed = 0;
bool playing = false;  // between the library's starting and stopping its output
const MODULE* watched = nullptr;
std::optional<std::int64_t> song_end;

// The mixer calls this after each stretch it mixes, and a stretch never
// spans two ticks; the player handles a tick before its first stretch, so
// the first stretch mixed after the watched song ran out begins exactly at
// the tick where it did.
void count_mixed(unsigned char* /*audio*/, std::size_t frames) {
  if (watched != nullptr && !song_end && watched->sngpos >= watched->numpos) {
    song_end = frames_mixed;
  }
  frames_mixed += static_cast<std::int64_t>(frames);
}

BOOL is_present() { return 1; }

// The software mixer reads md_mode: the format of its output here, whether it
// interpolates as it mixes each voice.
int init() {
  frames_mixed = 0;
  playing = false;
  md_mode = static_cast<UWORD>(interpolating ? md_mode | DMODE_INTERP : md_mode & ~DMODE_INTERP);
  VC_SetCallback(count_mixed);
  return VC_Init();
}

int play_start() {
  const int failed = VC_PlayStart();
  playing = failed == 0;
  return failed;
}

void play_stop() {
  playing = false;
  VC_PlayStop();
}

// The player mixes through mixer_mix, never through MikMod_Update.
void update() {}

MDRIVER driver = {
    nullptr,
    "Sumbria mixer",
    "Sumbria mixer 1.0",
    0,
    255,
    "sumbria",
    nullptr,
    nullptr,
    is_present,
    VC_SampleLoad,
    VC_SampleUnload,
    VC_SampleSpace,
    VC_SampleLength,
    init,
    VC_Exit,
    nullptr,  // a reset exits and initialises again
    VC_SetNumVoices,
    play_start,
    play_stop,  // stopping a song must not touch the output, which still plays its end
    update,
    nullptr,
    VC_VoiceSetVolume,
    VC_VoiceGetVolume,
    VC_VoiceSetFrequency,
    VC_VoiceGetFrequency,
    VC_VoiceSetPanning,
    VC_VoiceGetPanning,
    VC_VoicePlay,
    VC_VoiceStop,
    VC_VoiceStopped,
    VC_VoiceGetPosition,
    VC_VoiceRealVolume,
};

}  // namespace

MDRIVER& mixer_driver() { return driver; }

void mixer_set_rate(unsigned rate) { md_mixfreq = static_cast<UWORD>(rate); }

void mixer_set_interpolation(bool on) { interpolating = on; }

std::span<const std::int16_t> mixer_mix() {
  if (!playing) {
    return {};
  }
  const std::size_t samples =
      VC_WriteBytes(reinterpret_cast<SBYTE*>(chunk.data()), sizeof chunk) / sizeof(std::int16_t);
  return {chunk.data(), samples};
}

std::int64_t mixer_frames() { return frames_mixed; }

void mixer_watch(const MODULE* song) {
  watched = song;
  song_end.reset();
}

std::optional<std::int64_t> mixer_song_end() { return song_end; }

}  // namespace sumbria
