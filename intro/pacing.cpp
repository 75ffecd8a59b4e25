#include "intro/pacing.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "intro/intro_error.hpp"

namespace sumbria {

bool frame_step(Pacing& pacing, const Screen& screen) {
  screen_present(screen, pacing.out);
  if (std::ferror(pacing.out)) {
    throw IntroError(std::string("Could not write a frame to standard output: ") +
                     std::strerror(errno) + ".");
  }
  ++pacing.frames_shown;
  music_sleep(pacing.music, pacing.clock, pacing.frame_period_us);
  music_wait(pacing.music, pacing.clock, pacing.frame_period_us);
  return !pacing.frame_limit || pacing.frames_shown < *pacing.frame_limit;
}

}  // namespace sumbria
