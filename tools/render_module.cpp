// Renders a module exactly as the intro plays it: the intro's own music
// library (libmikmod on the intro's mixer, 44.1 kHz 16-bit stereo, the
// library's panning) mixes it, and each time the song ends the next copy is
// started on the very next frame, as in the intro. What the intro would send
// to the sound server goes to a file instead, as raw interleaved signed
// 16-bit little-endian stereo.
//
//   render_module [--no-interpolation] MODULE SONGS OUT.raw
//
// plays SONGS songs one after the other and prints the frame each one began
// at, then the frame where the last one ended, one number a line.
// --no-interpolation mixes each output frame from the nearest point of a
// sample instead, libmikmod's own default, to hear what interpolation
// takes away.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "music/mixer.hpp"
#include "music/music.hpp"

namespace {

// Writes what it is given to a file at once, never waiting, and counts it.
// It holds nothing, so nothing here waits for a clock either: the music
// player is not used, only music_play_chunk.
class FileOutput final : public sumbria::AudioOutput {
 public:
  FileOutput(std::FILE* file, std::int64_t& frames) : file_(file), frames_(frames) {}
  unsigned rate() const override { return sumbria::kMixRate; }
  void interrupt() override {}
  std::int64_t held_frames() override { return 0; }
  bool write(const std::int16_t* samples, std::size_t frames) override {
    frames_ += static_cast<std::int64_t>(frames);
    return std::fwrite(samples, sizeof *samples, 2 * frames, file_) == 2 * frames;
  }

 private:
  std::FILE* file_;
  std::int64_t& frames_;
};

int usage() {
  std::fprintf(stderr, "usage: render_module [--no-interpolation] MODULE SONGS OUT.raw\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--no-interpolation") == 0) {
    sumbria::mixer_set_interpolation(false);
    first = 2;
  }
  if (argc - first != 3) {
    return usage();
  }
  const char* module = argv[first];
  const int songs = std::atoi(argv[first + 1]);
  const char* out_path = argv[first + 2];
  if (songs < 1) {
    return usage();
  }
  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "render_module: cannot write %s\n", out_path);
    return 2;
  }
  std::int64_t frames = 0;
  {
    sumbria::Music music;
    const sumbria::MusicResult<> started = sumbria::music_start_on(
        music, {module, sumbria::OutputChoice::silent}, std::make_unique<FileOutput>(out, frames));
    if (!started) {
      std::fprintf(stderr, "render_module: %s\n", started.failure().reason.c_str());
      return 1;
    }
    std::vector<std::int64_t> starts = {0};
    const MODULE* playing = music.module.get();
    while (static_cast<int>(starts.size()) <= songs && sumbria::music_play_chunk(music)) {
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
