#include <gtest/gtest.h>

#include <array>
#include <string>

#include "scenes/map_pan.hpp"
#include "scenes/running_man.hpp"
#include "scenes/title.hpp"
#include "tests/hardening/frames_after_dialogue.hpp"
#include "tests/support/intro_run.hpp"

namespace sumbria {
namespace {

// Every byte of tests/data/awkward that the intro must never draw: what
// follows a NUL, and picture bytes past the ones it reads.
constexpr char kHidden = '@';
constexpr std::int64_t kTitleFrames = 300;
constexpr std::int64_t kTimeline = kMapPanFrames + kRunningManFrames + kTitleFrames;

struct Size {
  std::size_t columns;
  std::size_t rows;
};

// A frame is a newline, then the rows of columns - 1 cells joined by
// newlines; a newline anywhere else, or a frame of any other length, would
// put cells where the terminal shows the wrong row.
void expect_frames_hold_their_grid(const std::string& frames, Size size) {
  const std::size_t length = size.columns * size.rows;
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kTimeline) * length);
  for (std::size_t start = 0; start < frames.size(); start += length) {
    for (std::size_t i = 0; i < length; ++i) {
      const bool row_start = i % size.columns == 0;
      if ((frames[start + i] == '\n') != row_start) {
        ADD_FAILURE() << "frame " << start / length << ", byte " << i << " of " << size.columns
                      << "x" << size.rows << (row_start ? " is no newline" : " is a newline");
        return;
      }
    }
  }
}

TEST(AwkwardAssetsTest, TheWholeTimelinePlaysOnEveryScreenWithinItsGrid) {
  ASSERT_EQ(SCROLL_MESSAGE.find(kHidden), std::string_view::npos);
  ASSERT_EQ(LOGO.find(kHidden), std::string_view::npos);
  // Grids smaller than a picture, one cell, one column (nothing shown), and
  // screens around a map far smaller than themselves.
  const Size sizes[] = {{1, 1}, {1, 9}, {2, 3}, {7, 2}, {9, 12}, {80, 25}, {132, 43}};
  for (const Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size.columns << "x" << size.rows);
    const std::string answers =
        "5\n" + std::to_string(size.columns) + "\n" + std::to_string(size.rows) + "\n4\n";
    const IntroRun run = run_intro(answers, SUMBRIA_TEST_DATA "/awkward",
                                   {SUMBRIA_ASSETS "/looja.mod", SoundOutput::silent},
                                   /*seed=*/2009, kTimeline);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string frames = frames_after_dialogue(run.out);
    expect_frames_hold_their_grid(frames, size);
    EXPECT_EQ(frames.find(kHidden), std::string::npos) << "a hidden byte was drawn";
    if (size.columns >= 80) {
      // The picture of every high byte shows whole, so each reaches the frames unchanged.
      for (int byte = 128; byte < 256; ++byte) {
        EXPECT_NE(frames.find(static_cast<char>(byte)), std::string::npos) << "byte " << byte;
      }
      EXPECT_NE(frames.find('\r'), std::string::npos);
      const std::size_t title =
          static_cast<std::size_t>(kMapPanFrames + kRunningManFrames) * size.columns * size.rows;
      EXPECT_NE(frames.find("ZZZZ  OO  L    TTTT", title), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sumbria
