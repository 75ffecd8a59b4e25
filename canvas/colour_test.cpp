#include "canvas/colour.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>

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

// Gives the cells at the indexes the entry.
void paint(Screen& screen, std::initializer_list<std::size_t> at, PaletteEntry entry) {
  for (const std::size_t i : at) {
    screen.cells[i] = cell_coloured(screen.cells[i], entry);
  }
}

TEST(ColourTest, ASequenceGoesOutWhereTheColourChangesAndTheFrameEndsReset) {
  Screen screen = blank(4, 2);
  screen_print(screen, 0, 0, "abcd\nefgh");
  screen.palette[1] = rgb(255, 0, 0);
  screen.palette[2] = rgb(0, 0, 255);
  paint(screen, {0, 1, 4}, 1);  // the next row starts in the colour the last one ended in
  paint(screen, {5}, 2);
  EXPECT_EQ(coloured(screen, ColourDepth::basic), "\n<1>ab<reset>c\n<1>e<4>f<reset>g");
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\n<196>ab<reset>c\n<196>e<21>f<reset>g");
  EXPECT_EQ(coloured(screen, ColourDepth::direct),
            "\n\x1b[38;2;255;0;0mab<reset>c\n\x1b[38;2;255;0;0me\x1b[38;2;0;0;255mf<reset>g");
  // Nothing coloured on the shown cells: not one sequence, and no reset.
  paint(screen, {0, 1, 4, 5}, 0);
  paint(screen, {3}, 1);  // the last column is never shown
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\nabc\nefg");
}

// A blank shows no colour: it goes out in the colour of the text before it,
// and two colours the terminal shows alike need no sequence between them.
TEST(ColourTest, BlanksAndColoursShownAlikeTakeNoSequence) {
  Screen screen = blank(7, 1);
  screen_print(screen, 0, 0, "ab c d");
  screen.palette[1] = rgb(255, 0, 0);
  screen.palette[2] = rgb(0, 255, 0);
  screen.palette[3] = rgb(250, 5, 5);  // the same red on 256 colours, another in direct colour
  paint(screen, {0, 1, 3}, 1);
  paint(screen, {2}, 2);  // a blank
  paint(screen, {5}, 3);
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\n<196>ab c d<reset>");
  EXPECT_EQ(coloured(screen, ColourDepth::direct),
            "\n\x1b[38;2;255;0;0mab c \x1b[38;2;250;5;5md<reset>");
}

// Bold is said once where it starts; only the reset ends it, and the colour
// is given again after it. A terminal without bold is given the colours
// alone.
TEST(ColourTest, BoldStartsOnceAndEndsWithAReset) {
  Screen screen = blank(6, 1);
  screen_print(screen, 0, 0, "abcde");
  screen.palette[1] = bold(rgb(255, 0, 0));
  screen.palette[2] = bold(rgb(0, 0, 255));
  screen.palette[3] = rgb(0, 0, 255);
  paint(screen, {0}, 1);
  paint(screen, {1}, 2);
  paint(screen, {2, 3}, 3);
  ColourCodes codes = test_codes(ColourDepth::indexed);
  codes.bold = "<bold>";
  std::string frame;
  screen_frame_coloured(screen, frame, "\n", codes);
  EXPECT_EQ(frame, "\n<bold><196>a<21>b<reset><21>cd<reset>e");
  paint(screen, {4}, 1);
  screen_frame_coloured(screen, frame, "\n", codes);
  EXPECT_EQ(frame, "\n<bold><196>a<21>b<reset><21>cd<bold><196>e<reset>");
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\n<196>a<21>bcd<196>e<reset>");
}

// Read as a terminal reads it, every character of a frame that shows is in
// its cell's colour and weight, and no sequence is spent on nothing: none
// before a blank, none that leaves the terminal showing text as it did. The
// screen is wide enough for the writer's steps of many cells at once, and
// its text, blanks and colours come in no order.
TEST(ColourTest, EveryCharacterThatShowsIsShownInItsCellsColour) {
  std::mt19937 random(7);
  Screen screen = blank(83, 40);
  screen.palette[1] = rgb(255, 0, 0);
  screen.palette[2] = rgb(0, 200, 0);
  screen.palette[3] = bold(rgb(0, 0, 255));
  screen.palette[4] = bold(rgb(255, 0, 0));
  screen.palette[5] = rgb(255, 0, 0);  // shown as entry 1 is
  std::uint32_t blanks = 0;            // still to come of a stretch of blanks, up to 20 long
  for (std::int32_t& cell : screen.cells) {
    const auto roll = static_cast<std::uint32_t>(random() % 100);
    if (blanks == 0 && roll < 30) {
      blanks = 1 + static_cast<std::uint32_t>(random() % 20);
    }
    if (blanks > 0) {
      --blanks;
      cell = cell_coloured(' ', static_cast<PaletteEntry>(random() % 6));
    } else if (roll < 35) {
      cell = static_cast<signed char>('\xe9');  // drawn without a colour
    } else {
      cell = cell_coloured("ab#*~"[random() % 5], static_cast<PaletteEntry>(random() % 6));
    }
  }
  ColourCodes codes = test_codes(ColourDepth::direct);
  codes.bold = "<bold>";
  std::string frame;
  screen_frame_coloured(screen, frame, "\n", codes);
  std::string plain;
  screen_frame(screen, plain);
  // The terminal's state: its colour (0 for its own) and whether bold.
  Colour colour = kTerminalColour;
  bool heavy = false;
  bool said = false;  // a sequence came since the last character
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = -1;
  for (std::size_t at = 0; at < frame.size();) {
    const auto starts = [&](std::string_view what) {
      return frame.compare(at, what.size(), what) == 0;
    };
    if (starts("<reset>") || starts("<bold>") || starts("\x1b[38;2;")) {
      const Colour before = colour;
      const bool was_heavy = heavy;
      if (starts("<reset>")) {
        colour = kTerminalColour;
        heavy = false;
        at += 7;
      } else if (starts("<bold>")) {
        heavy = true;
        at += 6;
      } else {
        const std::size_t end = frame.find('m', at);
        unsigned r = 0;
        unsigned g = 0;
        unsigned b = 0;
        ASSERT_EQ(std::sscanf(frame.c_str() + at, "\x1b[38;2;%u;%u;%um", &r, &g, &b), 3);
        colour = rgb(r, g, b);
        at = end + 1;
      }
      said = said || colour != before || heavy != was_heavy;
      continue;
    }
    const char ch = frame[at++];
    text += ch;
    if (ch == '\n') {
      ++y;
      x = 0;
      continue;
    }
    const std::int32_t cell = screen.cells[static_cast<std::size_t>(x + y * screen.columns)];
    const PaletteEntry entry = cell_entry(cell);
    const Colour meant = entry == 0 || entry == kNoEntry ? kTerminalColour : screen.palette[entry];
    if (ch == ' ') {
      EXPECT_FALSE(said) << "a sequence before the blank at " << x << "," << y;
    } else {
      EXPECT_EQ(colour, meant & ~kBold) << "at " << x << "," << y;
      EXPECT_EQ(heavy, (meant & kBold) != 0) << "at " << x << "," << y;
    }
    said = false;
    ++x;
  }
  EXPECT_EQ(text, plain);
  EXPECT_EQ(colour, kTerminalColour) << "the frame ends with the terminal's colours back";
}

TEST(ColourTest, AScreenWithoutColoursIsThePlainFrame) {
  Screen screen = blank(3, 2);
  screen_print(screen, 0, 0, "pqr\nstu");
  std::string plain;
  screen_frame(screen, plain);
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), plain);
  screen.palette[1] = rgb(255, 0, 0);
  paint(screen, {0, 4}, 1);
  screen_resize(screen, 3, 2);
  screen_print(screen, 0, 0, "pqr\nstu");
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), plain) << "a resize leaves no colours behind";
  // A byte of 128 or more, stored as drawing stores it, holds no colour.
  screen_put_char(screen, 1, 0, '\xe9');
  EXPECT_EQ(cell_entry(screen.cells[1]), kNoEntry);
  screen.palette[kNoEntry] = rgb(0, 255, 0);
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\np\xe9\nst");
  paint(screen, {1}, 1);
  EXPECT_EQ(coloured(screen, ColourDepth::indexed), "\np<196>\xe9\n<reset>st");
}

// Drawn in colour, a block stores what screen_print_block stores, clipped
// the same way at every edge, each cell with its character's entry.
TEST(ColourTest, ABlockDrawnInColourIsItsTextWithEntries) {
  const TextBlock lines = text_block_new("ab c\nde\n\nfghij\n");
  std::array<PaletteEntry, 256> entries{};
  entries['a'] = 1;
  entries['f'] = 2;
  entries['j'] = 3;
  entries[' '] = 4;  // a blank shows no colour and takes none
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{-2, -1}, std::pair{3, 2}, std::pair{-9, 0},
                             std::pair{0, 7}, std::pair{4, -3}}) {
    Screen plain = blank(6, 5);
    screen_print_block(plain, x, y, lines);
    Screen shown = blank(6, 5);
    screen_print_block_coloured(shown, x, y, lines, entry_block_new(lines, entries));
    for (std::size_t i = 0; i < plain.cells.size(); ++i) {
      const std::int32_t cell = shown.cells[i];
      const auto character = static_cast<std::size_t>(cell & 0xFF);
      EXPECT_EQ(cell & 0xFF, plain.cells[i]) << x << "," << y << " cell " << i;
      EXPECT_EQ(cell_entry(cell), character == ' ' ? 0 : entries[character])
          << x << "," << y << " cell " << i;
    }
  }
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
