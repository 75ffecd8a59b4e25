// The music module: the sound libraries and the player, loaded by the
// program only when music is to play.

#include "intro/soundtrack.hpp"

extern "C" __attribute__((visibility("default"))) void sumbria_music_start(
    const sumbria::MusicOptions* options, std::FILE* err, sumbria::Soundtrack* soundtrack) {
  *soundtrack = sumbria::start_music_here(*options, err);
}
