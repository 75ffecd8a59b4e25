#include "canvas/colour.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/screen_text.hpp"

namespace sumbria {
namespace {

ColourCodes test_codes(ColourDepth depth) {
  ColourCodes codes;
  codes.depth = depth;
  for (std::size_t i = 0; i < codes.setaf.size(); ++i) {
    codes.setaf[i] = "<" + std::to_string(i) + ">";
  }
  codes.reset = "<reset>";
  return codes;
}

std::string coloured(const Screen& screen, ColourDepth depth) {
  std::string frame;
  screen_frame_coloured(screen, frame, "\n", test_codes(depth));
  return frame;
}

TEST(ColourTest, ASequenceGoesOutWhereTheColourChangesAndTheFrameEndsReset) {
  Screen screen = blank(4, 2);
  screen_print(screen, 0, 0, "abcd\nefgh");
  const auto colours = screen_colours(screen);
  screen.palette[1] = rgb(255, 0, 0);
  screen.palette[2] = rgb(0, 0, 255);
  colours[0] = 1;
  colours[1] = 1;
  colours[4] = 1;  // the next row starts in the colour the last one ended in
  colours[5] = 2;
  EXPECT_EQ(coloured(screen, ColourDepth::basic), "\n<1>ab<reset>c\n<1>e<4>f<reset>g");
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\n<196>ab<reset>c\n<196>e<21>f<reset>g");
  EXPECT_EQ(coloured(screen, ColourDepth::direct),
            "\n\x1b[38;2;255;0;0mab<reset>c\n\x1b[38;2;255;0;0me\x1b[38;2;0;0;255mf<reset>g");
  // Nothing coloured on the shown cells: not one sequence, and no reset.
  colours[0] = colours[1] = colours[4] = colours[5] = 0;
  colours[3] = 1;  // the last column is never shown
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\nabc\nefg");
}

// A blank shows no colour: it goes out in the colour of the text before it,
// and two colours the terminal shows alike need no sequence between them.
TEST(ColourTest, BlanksAndColoursShownAlikeTakeNoSequence) {
  Screen screen = blank(7, 1);
  screen_print(screen, 0, 0, "ab c d");
  const auto colours = screen_colours(screen);
  screen.palette[1] = rgb(255, 0, 0);
  screen.palette[2] = rgb(0, 255, 0);
  screen.palette[3] = rgb(250, 5, 5);  // the same red on 256 colours, another in direct colour
  colours[0] = colours[1] = colours[3] = 1;
  colours[2] = 2;  // a blank
  colours[5] = 3;
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\n<196>ab c d<reset>");
  EXPECT_EQ(coloured(screen, ColourDepth::direct),
            "\n\x1b[38;2;255;0;0mab c \x1b[38;2;250;5;5md<reset>");
}

TEST(ColourTest, AScreenWithoutColoursIsThePlainFrame) {
  Screen screen = blank(3, 2);
  screen_print(screen, 0, 0, "pqr\nstu");
  std::string plain;
  screen_frame(screen, plain);
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), plain);
  screen_colours(screen);
  screen_resize(screen, 3, 2);
  EXPECT_TRUE(screen.colours.empty()) << "a resize leaves no colours behind";
}

TEST(ColourTest, ColoursAreGivenAsTheNearestTheTerminalHas) {
  struct Case {
    Colour colour;
    int indexed;
    int basic;
  } const cases[] = {
      {rgb(255, 0, 0), 196, 1},     {rgb(0, 255, 0), 46, 2},      {rgb(0, 0, 255), 21, 4},
      {rgb(255, 255, 255), 231, 7}, {rgb(128, 128, 128), 244, 7}, {rgb(95, 135, 175), 67, 4},
      {rgb(0, 0, 0), 16, 7},        {rgb(225, 185, 100), 179, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_indexed(c.colour), c.indexed) << std::hex << c.colour;
    EXPECT_EQ(nearest_basic(c.colour), c.basic) << std::hex << c.colour;
  }
}

}  // namespace
}  // namespace sumbria
