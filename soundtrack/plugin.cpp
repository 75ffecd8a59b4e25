// The music module, sumbria-music.so: the player and the sound libraries
// behind the interface of sumbria_music.h, which is all it exports.

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "music/music.hpp"
#include "soundtrack/sumbria_music.h"

// The player goes first, stopping its thread, and the music after it.
struct sumbria_music {
  // Members are destroyed in reverse order of declaration, so this one has to stay above the
  // player.
  std::shared_ptr<sumbria::Music> music = std::make_shared<sumbria::Music>();
  std::optional<sumbria::MusicPlayer> player;
};

namespace {

// A reason too long for the report is cut to one byte less than its buffer, which leaves room for
// the closing zero.
void report_as(sumbria_music_report& report, sumbria_music_fault fault, std::string_view reason) {
  report.fault = fault;
  const std::size_t size = std::min(reason.size(), sizeof report.reason - 1);
  std::copy_n(reason.data(), size, report.reason);
  report.reason[size] = '\0';
}

sumbria_music_fault fault_of(sumbria::MusicFault fault) {
  return fault == sumbria::MusicFault::module ? SUMBRIA_MUSIC_NO_MODULE : SUMBRIA_MUSIC_NO_SOUND;
}

}  // namespace

// Returns null for a version mismatch or lack of memory. If music_start fails, the player is still
// made and a handle returned, so the caller must read the report to learn whether there is sound,
// and pass the handle to sumbria_music_stop either way.
extern "C" sumbria_music* sumbria_music_start(const sumbria_music_options* options,
                                              sumbria_music_report* report) {
  // Checked before the other options are read, as another version may lay them out differently.
  if (options->version != SUMBRIA_MUSIC_VERSION) {
    report_as(*report, SUMBRIA_MUSIC_NO_SOUND,
              "the music module is not the one this program was built with");
    return nullptr;
  }
  try {
    auto playing = std::make_unique<sumbria_music>();
    const sumbria::MusicOptions music_options{options->module_path,
                                              options->output == SUMBRIA_MUSIC_SILENT
                                                  ? sumbria::OutputChoice::silent
                                                  : sumbria::OutputChoice::automatic};
    report_as(*report, SUMBRIA_MUSIC_PLAYING, "");
    if (const sumbria::MusicResult<> started = music_start(*playing->music, music_options);
        !started) {
      report_as(*report, fault_of(started.failure().fault), started.failure().reason);
    }
    playing->player.emplace(playing->music);
    return playing.release();
  } catch (const std::bad_alloc&) {
    report_as(*report, SUMBRIA_MUSIC_NO_SOUND, "there is not enough memory for the music");
    return nullptr;
  }
}

// The handle is deleted when owned goes out of scope; null does nothing.
extern "C" void sumbria_music_stop(sumbria_music* music) {
  const std::unique_ptr<sumbria_music> owned(music);
}
