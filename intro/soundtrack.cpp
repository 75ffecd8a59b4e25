#include "intro/soundtrack.hpp"

#include <optional>

namespace sumbria {
namespace {

// Why the intro plays on in silence, in the sound library's own sentences.
void report_silence(const MusicFailure& failure, std::FILE* err) {
  switch (failure.fault) {
    case MusicFault::no_output:
    case MusicFault::stuck_output:
    case MusicFault::library:
      std::fprintf(err, "Could not initialize sound\nReason: %s\n", failure.reason.c_str());
      break;
    case MusicFault::module:
      std::fprintf(err, "Could not load module, reason: %s\n", failure.reason.c_str());
      break;
  }
}

// The player goes first, stopping its thread, and the music after it.
struct PlayingMusic {
  std::shared_ptr<Music> music = std::make_shared<Music>();
  std::optional<MusicPlayer> player;
};

}  // namespace

Soundtrack start_music_here(const MusicOptions& options, std::FILE* err) {
  auto playing = std::make_shared<PlayingMusic>();
  if (const MusicResult<> started = music_start(*playing->music, options); !started) {
    report_silence(started.failure(), err);
  }
  playing->player.emplace(playing->music);
  return playing;
}

}  // namespace sumbria
