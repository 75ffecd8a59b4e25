// Writes the frames that the intro shows for one seed and one set of dialogue
// answers, computed in-process on a fake clock, so that the terminal test can
// tell whether what a pane shows is one of them.
//
//   expected_frames ASSET_DIR SEED FRAMES ANSWER...
//
// Standard output gets the first FRAMES frames exactly as the intro writes
// them (a newline, then the rows), with the banner and the dialogue left out.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "intro/dialogue.hpp"
#include "tests/support/intro_run.hpp"
#include "tests/support/streams.hpp"

namespace sumbria {
namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "expected_frames: %s\n", why.c_str());
  return 2;
}

// The screen that the answers choose, asked by the intro's own dialogue.
ScreenSize chosen_screen(const std::string& input) {
  InputFeed in(input);
  OutputCapture out;
  Dialogue dialogue{in.stream(), out.stream()};
  return ask_screen(dialogue);
}

int write_frames(int argc, char** argv) {
  if (argc < 5) {
    return fail("usage: expected_frames ASSET_DIR SEED FRAMES ANSWER...");
  }
  std::string input;
  for (int i = 4; i < argc; ++i) {
    input += std::string(argv[i]) + "\n";
  }
  const long long frames = std::stoll(argv[3]);
  if (frames < 1) {
    return fail("FRAMES must be at least 1");
  }
  const ScreenSize size = chosen_screen(input);
  // A frame is one newline and each row but its last cell, the rows joined by
  // newlines: exactly one byte per cell.
  const std::size_t frame_bytes =
      static_cast<std::size_t>(size.columns) * static_cast<std::size_t>(size.rows);

  // The intro in the terminal has no sound output, so it never loads its
  // module; neither does this, so that nothing the player might take from
  // rand() could set the two apart.
  const IntroRun run = run_intro(input, argv[1], {"", SoundOutput::silent},
                                 static_cast<unsigned>(std::stoul(argv[2])), frames);
  if (run.status != 0) {
    return fail("the intro stopped early: " + run.err);
  }

  const std::string& text = run.out;
  const std::size_t all_frames = frame_bytes * static_cast<std::size_t>(frames);
  if (text.size() < all_frames || text[text.size() - all_frames] != '\n') {
    return fail("the output does not end in " + std::to_string(frames) + " frames of " +
                std::to_string(size.columns) + " x " + std::to_string(size.rows));
  }
  std::fwrite(text.data() + (text.size() - all_frames), 1, all_frames, stdout);
  return std::fflush(stdout) == 0 ? 0 : fail("could not write the frames");
}

}  // namespace
}  // namespace sumbria

int main(int argc, char** argv) {
  try {
    return sumbria::write_frames(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "expected_frames: %s\n", error.what());
    return 2;
  }
}
