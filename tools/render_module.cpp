// Renders a module exactly as the intro plays it: the intro's own music
// library (libmikmod on the intro's mixer, 44.1 kHz 16-bit stereo, the
// library's panning) mixes it, and each time the song ends it is loaded again
// and started on the very next frame, as in the intro. What the intro would
// send to the sound server goes to a file instead, as raw interleaved
// signed 16-bit little-endian stereo.
//
//   render_module MODULE SONGS OUT.raw
//
// plays SONGS songs one after the other and prints the frame each one began
// at, then the frame where the last one ended, one number a line.

#include <mikmod.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "music/music.hpp"

namespace {

// Writes what it is given to a file at once, never waiting, and counts it.
class FileOutput final : public sumbria::AudioOutput {
 public:
  explicit FileOutput(std::FILE* file, std::int64_t& frames) : file_(file), frames_(frames) {}
  unsigned rate() const override { return sumbria::kMixRate; }
  void interrupt() override {}
  bool write(const std::int16_t* samples, std::size_t frames) override {
    frames_ += static_cast<std::int64_t>(frames);
    return std::fwrite(samples, sizeof *samples, 2 * frames, file_) == 2 * frames;
  }

 private:
  std::FILE* file_;
  std::int64_t& frames_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_module MODULE SONGS OUT.raw\n");
    return 2;
  }
  const int songs = std::atoi(argv[2]);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (songs < 1 || out == nullptr) {
    std::fprintf(stderr, "render_module: bad song count or cannot write %s\n", argv[3]);
    return 2;
  }
  std::int64_t frames = 0;
  {
    sumbria::Music music;
    sumbria::music_start_on(music, stderr, {argv[1], sumbria::MusicOutput::silent},
                            std::make_unique<FileOutput>(out, frames));
    if (!music.module) {
      return 1;
    }
    std::fprintf(stderr, "md_mode 0x%04x md_pansep %u md_reverb %u md_mixfreq %u\n", md_mode,
                 md_pansep, md_reverb, md_mixfreq);
    std::vector<std::int64_t> starts = {0};
    const MODULE* playing = music.module.get();
    while (static_cast<int>(starts.size()) <= songs && sumbria::music_play(music)) {
      if (music.module.get() != playing) {
        playing = music.module.get();
        starts.push_back(frames);
      }
    }
    if (static_cast<int>(starts.size()) <= songs) {
      std::fprintf(stderr, "render_module: the music stopped in song %zu\n", starts.size());
      return 1;
    }
    for (const std::int64_t start : starts) {
      std::printf("%lld\n", static_cast<long long>(start));
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
