/*
 * Checks the map pan, the running man and the title scene by drawing them into screens held in
 * memory and comparing the text of their rows. The map and man tests set the phases or frame
 * numbers by hand, so the expected pictures follow from those alone. Tests that need many title
 * frames get them from title_frames, which copies the screen after each draw and before the
 * advance, so index i of its result is frame i.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "canvas/screen.hpp"
#include "effects/wave.hpp"
#include "scenes/map_pan.hpp"
#include "scenes/running_man.hpp"
#include "scenes/title.hpp"
#include "tests/support/screen_text.hpp"

namespace sumbria {
namespace {

// --- map pan ---

TEST(MapPanTest, StartsAtARandomPhaseForEachAxisInTurn) {
  // The expected phases come from the C library's generator, so Random must give the same sequence
  // for the same seed. The column's number is drawn before the row's; swapping these two draws
  // would swap the expected values.
  std::srand(42);
  const int column_phase = std::rand() % 1024;
  const int row_phase = std::rand() % 1024;
  Random random(42);
  const MapPan pan = map_pan_new("ab\ncde\n", random);
  EXPECT_EQ(pan.column_phase, column_phase);
  EXPECT_EQ(pan.row_phase, row_phase);
  EXPECT_EQ(pan.map_width, 3);
  // Two lines of text count as 3 because the empty line after the last newline is counted too.
  EXPECT_EQ(pan.map_height, 3);
}

TEST(MapPanTest, AMapTheSizeOfTheScreenIsCentredOnlyWhereBothOffsetsAreZero) {
  const std::string map = "abcdef\nghijkl\nmnopqr\nstuvwx\n";
  // Entry 402 moves the map one cell, and entry -201, half as large, still moves it a whole cell
  // the other way, so offsets cannot be truncated towards zero. In the rows the map counts 5 lines
  // on a screen of 4, and (4 - 5) / 2 truncates to 0, which keeps its first line on row 0.
  struct Case {
    std::int32_t column_phase, row_phase;
    const char* expected;
  } const cases[] = {
      {0, 0, "abcdef\nghijkl\nmnopqr\nstuvwx\n"},
      {1, 510, "abcdef\nghijkl\nmnopqr\nstuvwx\n"},
      {511, 512, "abcdef\nghijkl\nmnopqr\nstuvwx\n"},
      {1023, 1, "abcdef\nghijkl\nmnopqr\nstuvwx\n"},
      {2, 0, " abcde\n ghijk\n mnopq\n stuvw\n"},    // entry 402: one cell right
      {513, 0, "bcdef \nhijkl \nnopqr \ntuvwx \n"},  // entry -201: one cell left
      {0, 1022, "ghijkl\nmnopqr\nstuvwx\n      \n"},
      {256, 0, "      \n      \n      \n      \n"},  // the peak: 127 cells right
  };
  Random random;
  for (const Case& c : cases) {
    MapPan pan = map_pan_new(map, random);
    pan.column_phase = c.column_phase;
    pan.row_phase = c.row_phase;
    Screen screen = blank(6, 4);
    // Filled with a character the map lacks, so the blanks expected at the edges show that drawing
    // also overwrites the cells the map leaves uncovered.
    screen_clear(screen, '#');
    map_pan_draw(pan, screen);
    EXPECT_EQ(picture(screen), c.expected) << c.column_phase << "," << c.row_phase;
  }
}

// The map starts at column (7 - 2) / 2 = 2 and row (6 - 3) / 2 = 1.
TEST(MapPanTest, ASmallerMapIsCentredWithTruncatingHalves) {
  Random random;
  MapPan pan = map_pan_new("xy\nzw\n", random);  // 2 wide, 3 lines
  pan.column_phase = 0;
  pan.row_phase = 0;
  Screen screen = blank(7, 6);
  map_pan_draw(pan, screen);
  EXPECT_EQ(picture(screen), "       \n  xy   \n  zw   \n       \n       \n       \n");
}

TEST(MapPanTest, PhasesAdvanceBySixAndFourAndWrap) {
  MapPan pan;
  pan.column_phase = 1020;
  pan.row_phase = 1022;
  // Both axes reach 1026 here, 1020 + 6 and 1022 + 4, and wrap at 1024 to 2.
  map_pan_advance(pan);
  EXPECT_EQ(pan.column_phase, 2);
  EXPECT_EQ(pan.row_phase, 2);
  map_pan_advance(pan);
  EXPECT_EQ(pan.column_phase, 8);
  EXPECT_EQ(pan.row_phase, 6);
}

// --- running man ---

TEST(RunningManTest, PicturesGoTwoStepsApartAndShowForTwoFrames) {
  // Frame 26 is in the 14th pair of frames, so its picture is 13 * 2 = 26, less 25, which is 1. As
  // 25 is odd, steps of two visit every picture before frame 50 starts again at 0. Frames 148 and
  // 149 are the scene's last.
  struct Case {
    std::int64_t frame;
    std::size_t picture;
  } const cases[] = {{0, 0},  {1, 0},   {2, 2},   {3, 2},  {24, 24},  {25, 24}, {26, 1},
                     {27, 1}, {48, 23}, {49, 23}, {50, 0}, {148, 23}, {149, 23}};
  for (const Case& c : cases) {
    EXPECT_EQ(running_man_picture(c.frame), c.picture) << "frame " << c.frame;
  }
}

TEST(RunningManTest, DrawsInTheMiddleOverWhatIsThere) {
  RunPictures pictures;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    pictures[i] = std::string(1, static_cast<char>('A' + i)) + "b\ncd\n";
  }
  // Smaller than picture 0, yet it must start at the same cell, column 36 of row 6, so that only
  // the A is replaced.
  pictures[2] = "X\n";
  Screen screen = blank(80, 25);
  screen_clear(screen, '.');
  running_man_draw(pictures, 0, screen);
  EXPECT_EQ(row_of(screen, 6).substr(35, 4), ".Ab.");
  EXPECT_EQ(row_of(screen, 7).substr(35, 4), ".cd.");
  // A smaller picture leaves the rest of the last one in place.
  running_man_draw(pictures, 2, screen);
  EXPECT_EQ(row_of(screen, 6).substr(35, 4), ".Xb.");
  EXPECT_EQ(row_of(screen, 7).substr(35, 4), ".cd.");
  // The four cells that are no longer dots are X, b, c and d.
  EXPECT_EQ(std::count(screen.cells.begin(), screen.cells.end(), '.'), 80 * 25 - 4);

  Screen small = blank(40, 24);
  running_man_draw(pictures, 26, small);
  EXPECT_EQ(row_of(small, 6).substr(16, 2), "Bb");
}

// --- title ---

TEST(TitleTest, GeometryFollowsTheScreen) {
  // The halves and quarters are integer divisions: 50 rows put the message on row 150 / 4 = 37. On
  // 9 columns the origin is 4 - 9 = -5, so a mark wider than the screen starts left of it.
  struct Case {
    std::int32_t columns, rows, logo_row, message_row, origin, amplitude;
  } const cases[] = {
      {80, 25, 6, 18, 31, 40},
      {40, 24, 6, 18, 11, 20},
      {80, 50, 12, 37, 31, 40},
      {9, 3, 0, 2, -5, 4},
  };
  for (const Case& c : cases) {
    const auto screen = screen_new();
    screen_resize(*screen, c.columns, c.rows);
    Random random;
    const TitleScene scene = title_new(*screen, random);
    EXPECT_EQ(scene.logo_row, c.logo_row);
    EXPECT_EQ(scene.scroll.y, c.message_row);
    EXPECT_EQ(scene.logo_origin_column, c.origin);
    EXPECT_EQ(scene.swing_amplitude, c.amplitude);
    EXPECT_EQ(scene.stars.width, c.columns);
    EXPECT_EQ(scene.stars.height, c.rows);
    EXPECT_EQ(scene.stars.stars.size(), 256u);
    // title_new passes no screen to the scroll, and title_draw draws the message through this
    // pointer, not through its own screen argument. The screen therefore has to exist before the
    // scene is made.
    EXPECT_EQ(scene.scroll.screen, screen.get());
    EXPECT_EQ(scene.scroll.text, SCROLL_MESSAGE);
  }
}

TEST(TitleTest, SetUpSpawnsTheDefaultTenStarsBeforeTheRealOnes) {
  std::srand(9);
  // Each star takes four numbers, so 10 default and 256 real stars use 1064. The number after
  // those shows that the set-up drew exactly that many.
  for (int call = 0; call < 4 * (10 + 256); ++call) {
    std::rand();
  }
  const int next = std::rand();
  Random random(9);
  const auto screen = screen_new();
  const TitleScene scene = title_new(*screen, random);
  EXPECT_EQ(random_next(random), next);
}

// Runs the scene's frames on an 80 x 25 screen the way the intro does.
std::vector<Screen> title_frames(int count) {
  Random random(1);
  const auto screen = screen_new();
  TitleScene scene = title_new(*screen, random);
  std::vector<Screen> frames;
  for (int frame = 0; frame < count; ++frame) {
    // The same order as in run_title: the stars move before the draw, the mark and message after
    // it. Frame 0 thus shows stars moved once but the swing and the message still at their start.
    stars_move(scene.stars, random);
    title_draw(scene, *screen);
    frames.push_back(*screen);
    title_advance(scene);
  }
  return frames;
}

// The mark's rows, trailing blanks and all: they erase the stars behind them.
TEST(TitleTest, LogoSwingsBetweenColumnsElevenAndFiftyOnItsRow) {
  // The phase moves on by 8 a frame, so 128 frames cover one full swing, and frames 0 and 64 are
  // where it crosses its origin.
  const std::vector<Screen> frames = title_frames(128);
  const char* const mark[] = {"ZZZZ  OO  L    TTTT", "  Z  O  O L     TT ", " Z   O  O L     TT ",
                              "Z    O  O L     TT ", "ZZZZ  OO  LLLL  TT "};
  std::int32_t least = 80, most = -1;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t column = row_of(frames[i], 6).find(mark[0]);
    ASSERT_NE(column, std::string::npos) << "frame " << i;
    least = std::min(least, static_cast<std::int32_t>(column));
    most = std::max(most, static_cast<std::int32_t>(column));
    for (std::int32_t row = 1; row < 5; ++row) {
      EXPECT_EQ(row_of(frames[i], 6 + row).substr(column, 19), mark[row]) << "frame " << i;
    }
    if (i == 0 || i == 64) {
      EXPECT_EQ(column, 31u) << "frame " << i;
    }
  }
  // The reach is 20 columns left of origin 31 but 19 right of it. The shift in logo_column rounds
  // down, so a swing of between 19 and 20 cells loses its fraction to the right and gains a whole
  // cell to the left.
  EXPECT_EQ(least, 11);
  EXPECT_EQ(most, 50);
}

TEST(TitleTest, MessageEntersFromTheRightOneCharacterEverySecondFrame) {
  const std::vector<Screen> frames = title_frames(48);
  // The offset is half the frame number, and the first Z is character 100 of the message. At frame
  // 44 the offset is 22, so column 78 shows it, as 78 + 22 = 100.
  for (std::size_t i = 0; i < 44; ++i) {
    EXPECT_EQ(row_of(frames[i], 18).substr(0, 79), std::string(79, ' ')) << "frame " << i;
  }
  EXPECT_EQ(row_of(frames[44], 18).substr(0, 79), std::string(78, ' ') + "Z");
  EXPECT_EQ(row_of(frames[45], 18).substr(0, 79), std::string(78, ' ') + "Z");
  EXPECT_EQ(row_of(frames[46], 18).substr(0, 79), std::string(77, ' ') + "ZO");
  // Frames 0 and 1 show offset 0, so the hidden last column holds message[79].
  EXPECT_EQ(row_of(frames[1], 18)[79], ' ');
  EXPECT_EQ(row_of(frames[42], 18)[79], 'Z');
}

// What passes the first column, one character every second frame, is the
// whole message: an empty lead, then its segments in order with their gaps,
// and again from the start after 1281 characters.
TEST(TitleTest, TheMessagePassesWholeAndStartsAgain) {
  // Every second frame is read below, which gives 1381 characters: the whole message and the 100
  // blanks that lead its next round.
  const std::vector<Screen> frames = title_frames(2 * (1281 + 100));
  std::string passed;
  for (std::size_t i = 0; i < frames.size(); i += 2) {
    passed += row_of(frames[i], 18)[0];
  }
  EXPECT_EQ(passed.substr(0, 100), std::string(100, ' '));
  const std::string gap(21, ' ');
  EXPECT_EQ(passed.substr(100, 24 + 21 + 14 + 21),
            "ZOLT#6001 demo \"Sumbria\"" + gap + "Date: 20090101" + gap);
  for (const std::string segment :
       {"We hope you enjoy!!!", "Press Ctrl-C to leave the intro.",
        "Universal Declaration of Human Rrights, 1948-12-10, United Nations of Earth: Article 1. "
        "All human beings are born free and equal in dignity and rights. They are endowed with "
        "reason and conscience and should act towards one another in a spirit of brotherhood."}) {
    const std::size_t at = passed.find(gap + segment + gap);
    EXPECT_NE(at, std::string::npos) << segment;
    EXPECT_LT(at, 1281u) << segment;
  }
  // The last segment is followed by 101 blanks, which run into the lead.
  EXPECT_EQ(passed.substr(1281 - 101, 101 + 100), std::string(201, ' '));
  EXPECT_EQ(passed.substr(1281), passed.substr(0, passed.size() - 1281));
}

TEST(TitleTest, FirstFrameShowsStarsMovedOnceFromTheCentre) {
  const std::vector<Screen> frames = title_frames(1);
  const Screen& frame = frames[0];
  int stars = 0;
  for (std::int32_t y = 0; y < 25; ++y) {
    for (std::int32_t x = 0; x < 80; ++x) {
      // Only stars can give a '*' here, since the mark has none and the message still shows its
      // blank lead.
      if (frame.cells[static_cast<std::size_t>(x + 80 * y)] == '*') {
        ++stars;
        EXPECT_LE(std::abs(x - 40), 2) << x << "," << y;
        EXPECT_LE(std::abs(y - 12), 2) << x << "," << y;
      }
    }
  }
  // This counts cells, not stars: several stars can share a cell, and the mark hides those on row
  // 10.
  EXPECT_GT(stars, 1);
}

TEST(TitleTest, OnAShortScreenTheMessageIsDrawnOverTheLogo) {
  Random random(1);
  const auto screen = screen_new();
  screen_resize(*screen, 80, 9);
  TitleScene scene = title_new(*screen, random);
  // Logo rows 2 to 6, message row 6.
  for (int frame = 0; frame < 60; ++frame) {
    // Sixty advances contain 30 odd ticks, so the message stands at offset 30. Its row then shows
    // characters 30 to 108, the last nine of them "ZOLT#6001", from column 70 on.
    title_advance(scene);
  }
  title_draw(scene, *screen);
  EXPECT_EQ(row_of(*screen, 6).substr(0, 79), std::string(SCROLL_MESSAGE.substr(30, 79)));
  EXPECT_NE(row_of(*screen, 5).find("Z    O  O L     TT "), std::string::npos);
}

}  // namespace
}  // namespace sumbria
