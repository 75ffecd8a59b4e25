/*
 * Takes the linked functions' addresses directly, so finding them cannot fail.
 */
#include "soundtrack/soundtrack.hpp"

namespace sumbria {

MusicEntryFound music_linked() { return MusicEntry{sumbria_music_start, sumbria_music_stop}; }

}  // namespace sumbria
