/*
 * Pins down how text, cells, runs and boxes land on a character grid, and which bytes a grid
 * becomes when it is shown. Tests mostly build a small blank screen, make one drawing call and
 * compare the whole grid as text with one newline after each row, so a stray write shows as well
 * as a lacking one. Frames are checked apart from that, because they hold fewer cells than the
 * grid. The two fast text paths are also run against a slow reference written here, on
 * pseudo-random texts and positions.
 */
#include "canvas/screen.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/screen_text.hpp"

namespace sumbria {
namespace {

std::string frame_of(const Screen& screen) {
  std::string frame;
  screen_frame(screen, frame);
  return frame;
}

// The screen is owned by the returned pointer, while current_screen merely points at it, so it
// must not be used once that owner is gone.
TEST(ScreenTest, NewScreenIsEightyByTwentyFiveSpacesAndCurrent) {
  const auto screen = screen_new();
  EXPECT_EQ(screen->columns, 80);
  EXPECT_EQ(screen->rows, 25);
  EXPECT_EQ(screen->cells, std::vector<std::int32_t>(80 * 25, ' '));
  EXPECT_EQ(current_screen, screen.get());
}

// The size that is refused must leave the screen as it was: after -1 x 5 it still has 3 columns
// and 6 cells.
TEST(ScreenTest, ResizeDiscardsContentsAndFillsSpaces) {
  Screen screen = blank(4, 4);
  screen_clear(screen, '#');
  screen_resize(screen, 3, 2);
  EXPECT_EQ(picture(screen), "   \n   \n");
  EXPECT_EQ(screen.cells.size(), 6u);
  EXPECT_THROW(screen_resize(screen, -1, 5), std::invalid_argument);
  EXPECT_EQ(screen.columns, 3);
  EXPECT_EQ(screen.cells.size(), 6u);
}

// Each row costs one newline and its cells without the last, so a frame has exactly columns x rows
// bytes. At 3 x 2, "pqrstu" loses r and u and gives 2 x (1 + 2) = 6 bytes; a single column leaves
// newlines alone.
TEST(ScreenTest, FrameSkipsLastColumnAndEndsWithoutNewline) {
  struct Case {
    std::int32_t columns, rows;
    const char* cells;
    std::string frame;
  } const cases[] = {
      {3, 2, "pqrstu", "\npq\nst"},
      {1, 3, "abc", "\n\n\n"},
      {2, 1, "xy", "\nx"},
      {4, 1, "\xC8\xFF\x01!", std::string("\n\xC8\xFF\x01", 4)},
  };
  for (const Case& c : cases) {
    Screen screen = blank(c.columns, c.rows);
    for (std::int32_t i = 0; i < c.columns * c.rows; ++i) {
      // Row by row order: in the 3 x 2 case, i = 4 puts 't' at column 1 of row 1.
      screen_put_char(screen, i % c.columns, i / c.columns, c.cells[i]);
    }
    const std::string frame = frame_of(screen);
    EXPECT_EQ(frame, c.frame) << c.columns << "x" << c.rows;
    EXPECT_EQ(frame.size(), static_cast<std::size_t>(c.columns * c.rows));
  }
}

// A frame drawn over the last one starts with the sequence that puts the
// cursor home instead of the newline, and is otherwise the same bytes.
TEST(ScreenTest, FrameStartsWithTheLeadItIsGiven) {
  Screen screen = blank(3, 2);
  screen_print(screen, 0, 0, "pqr\nstu");
  std::string frame;
  // One string serves every call, with leads of 3, 0 and 7 bytes, so a frame that was appended, or
  // left bytes of a longer one behind, would fail here.
  for (const std::string_view lead : {"\x1b[H", "", "\x1b[H\x1b[2J"}) {
    screen_frame(screen, frame, lead);
    EXPECT_EQ(frame, std::string(lead) + "pq\nst");
  }
  screen_frame(screen, frame);
  EXPECT_EQ(frame, "\npq\nst");
}

TEST(ScreenTest, PresentWritesTheFrameAndFlushes) {
  Screen screen = blank(3, 2);
  screen_print(screen, 0, 0, "pqr\nstu");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  screen_present(screen, out);
  // open_memstream publishes its buffer only on a flush, so this sees the flush.
  EXPECT_EQ(std::string(buffer, size), "\npq\nst");
  // A second frame follows the first with nothing between them, as the stream is not rewound.
  screen_present(screen, out);
  EXPECT_EQ(std::string(buffer, size), "\npq\nst\npq\nst");
  std::fclose(out);
  // The stream's buffer belongs to the caller and may be freed only after fclose, which can still
  // update it.
  std::free(buffer);
}

TEST(ScreenTest, CellWritesOffTheGridChangeNothing) {
  Screen screen = blank(3, 2);
  // Each coordinate needs its own check. In a 3 x 2 grid stored row by row, (3, 0) has index 3,
  // which is a valid cell but the first of row 1.
  for (const auto& [x, y] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {3, 2}}) {
    screen_put(screen, x, y, '#');
    screen_put_char(screen, x, y, '#');
  }
  EXPECT_EQ(picture(screen), "   \n   \n");
}

// A cell keeps the full 32-bit value and only the frame narrows it to its low byte, so 0x1234 is
// shown as 0x34. The char 0xC8 is stored as 200 - 256 = -56.
TEST(ScreenTest, PutStoresValuesAndPutCharSignExtends) {
  Screen screen = blank(2, 1);
  screen_put(screen, 0, 0, 0x1234);
  screen_put_char(screen, 1, 0, '\xC8');
  EXPECT_EQ(screen.cells[0], 0x1234);
  EXPECT_EQ(screen.cells[1], -56);
  EXPECT_EQ(frame_of(screen), "\n\x34");
}

// Clipped characters still take up their column: from x = -2, a and b fall off and c lands in
// column 0. A newline goes back to x rather than to column 0, a carriage return is stored like any
// other byte, and a NUL ends the whole text, later lines included.
TEST(ScreenTest, PrintClipsEachCellAndRestartsLinesAtTheStartColumn) {
  struct Case {
    std::int32_t x, y;
    std::string_view text;
    const char* expected;
  } const cases[] = {
      {-2, 0, "abcdefg\nhijklmn", "cdefg\njklmn\n     \n"},
      {3, 1, "abc\nd\nefg\nhij", "     \n   ab\n   d \n"},
      {1, -2, "ab\ncd\nef\ngh\nij\nkl", " ef  \n gh  \n ij  \n"},
      {0, 0, "a b\r\n  c", "a b\r \n  c  \n     \n"},
      {0, 0, std::string_view("ab\0cd\nef", 8), "ab   \n     \n     \n"},
      {1, 1, "\n\nxy", "     \n     \n     \n"},
      {5, 0, "abc", "     \n     \n     \n"},
      {-3, 0, "abc", "     \n     \n     \n"},
      {0, 3, "abc", "     \n     \n     \n"},
      {0, 0, "", "     \n     \n     \n"},
  };
  for (const Case& c : cases) {
    Screen screen = blank(5, 3);
    screen_print(screen, c.x, c.y, c.text);
    EXPECT_EQ(picture(screen), c.expected) << "at " << c.x << "," << c.y;
  }
}

// A printed space is a real write and replaces '#', whereas the cell beyond the end of the text
// keeps its '#'. The byte 0xE9 becomes 233 - 256 = -23.
TEST(ScreenTest, PrintOverwritesWithSpacesAndKeepsHighBytes) {
  Screen screen = blank(3, 1);
  screen_clear(screen, '#');
  screen_print(screen, 0, 0, " \xE9");
  EXPECT_EQ(screen.cells, (std::vector<std::int32_t>{' ', -23, '#'}));
}

// These positions catch 32-bit arithmetic: INT32_MAX plus one column or line overflows, and
// INT32_MIN cannot be negated to tell how much to skip.
TEST(ScreenTest, PrintFarOffTheGridStoresNothing) {
  Screen screen = blank(4, 2);
  for (const auto& [x, y] : {std::pair{INT32_MIN, 0},
                             {INT32_MAX, 0},
                             {0, INT32_MIN},
                             {0, INT32_MAX},
                             {INT32_MAX, INT32_MAX}}) {
    screen_print(screen, x, y, "abc\ndef\nghi");
  }
  EXPECT_EQ(picture(screen), "    \n    \n");
}

// The drawing rule one byte at a time, as the fast paths must reproduce it.
void print_cell_by_cell(Screen& screen, std::int64_t x, std::int64_t y, std::string_view text) {
  // 64 bits let the column and row run past the INT32 limits without overflow.
  std::int64_t column = x;
  for (const char byte : text) {
    if (byte == '\0') {
      return;
    }
    if (byte == '\n') {
      column = x;
      ++y;
      continue;
    }
    // Only the store depends on this test; the column advances either way, so text that starts
    // left of the grid enters it at the right character.
    if (column >= 0 && column < screen.columns && y >= 0 && y < screen.rows) {
      screen.cells[static_cast<std::size_t>(column + y * screen.columns)] =
          static_cast<signed char>(byte);
    }
    ++column;
  }
}

TEST(ScreenTest, PrintAndPrintBlockStoreWhatTheCellByCellRuleStores) {
  // Short lines of a few kinds of byte, long enough in total to cross the
  // grid's edges on every side from positions around it.
  const char alphabet[] = {'a', 'b', ' ', '\n', '\n', '\xE9', '\r', '\0'};
  // A fixed start makes each run try the same texts, so a failure can be repeated. The result is
  // taken from the high half because the low bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text;
    // Lengths run from 0 to 59, so the empty text is tried too.
    const std::uint32_t length = next(60);
    for (std::uint32_t i = 0; i < length; ++i) {
      // NULs are rare, so that most blocks run to their end.
      const std::uint32_t kind = next(40) == 0 ? 7 : next(7);
      text += alphabet[kind];
    }
    // x runs from -10 to 9 and y from -8 to 7 around a 7 x 4 grid, giving starts beyond each edge
    // as well as inside.
    const std::int32_t x = static_cast<std::int32_t>(next(20)) - 10;
    const std::int32_t y = static_cast<std::int32_t>(next(16)) - 8;
    Screen expected = blank(7, 4);
    // The dots tell a cell that was given a space from one that was never written.
    screen_clear(expected, '.');
    print_cell_by_cell(expected, x, y, text);
    Screen printed = blank(7, 4);
    screen_clear(printed, '.');
    screen_print(printed, x, y, text);
    Screen block = blank(7, 4);
    screen_clear(block, '.');
    screen_print_block(block, x, y, text_block_new(text));
    ASSERT_EQ(printed.cells, expected.cells) << "screen_print at " << x << "," << y;
    ASSERT_EQ(block.cells, expected.cells) << "screen_print_block at " << x << "," << y;
  }
}

// There is one line more than there are newlines before the first NUL. An empty text is thus one
// empty line, and "ab\n" has an empty second one.
TEST(ScreenTest, BlockLinesEndAtNewlinesAndTheFirstNul) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  } const cases[] = {
      {"", {""}},
      {"ab\ncd", {"ab", "cd"}},
      {"ab\n", {"ab", ""}},
      {"\n\n", {"", "", ""}},
      {std::string_view("ab\0c\nd", 6), {"ab"}},
      {std::string_view("ab\n\0\nd", 6), {"ab", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_block_new(c.text).lines, c.lines) << c.text;
  }
}

// Besides the extremes, (0, -3) puts the last of three lines on row -1 and (-3, 0) puts the last
// character in column -1, both just short of the grid.
TEST(ScreenTest, PrintBlockFarOffTheGridStoresNothing) {
  Screen screen = blank(4, 2);
  const TextBlock block = text_block_new("abc\ndef\nghi");
  for (const auto& [x, y] : {std::pair{INT32_MIN, 0},
                             {INT32_MAX, 0},
                             {0, INT32_MIN},
                             {0, INT32_MAX},
                             {INT32_MAX, INT32_MAX},
                             {0, -3},
                             {-3, 0}}) {
    screen_print_block(screen, x, y, block);
  }
  EXPECT_EQ(picture(screen), "    \n    \n");
}

// Both ends belong to the run and may come in either order: 10 to 3 fills the eight columns 3 to
// 10, and 12 to 12 fills one cell. Runs are cut to columns 0 to 12, and one wholly outside draws
// nothing instead of being pulled to the edge.
TEST(ScreenTest, HorizontalRuns) {
  struct Case {
    std::int32_t x1, x2, y;
    const char* expected;
  } const cases[] = {
      {10, 3, 0, "   ########  \n             \n"},  {3, 10, 1, "             \n   ########  \n"},
      {-5, 18, 0, "#############\n             \n"}, {-9, -1, 0, "             \n             \n"},
      {13, 20, 0, "             \n             \n"}, {0, 12, 2, "             \n             \n"},
      {0, 12, -1, "             \n             \n"}, {12, 12, 1, "             \n            #\n"},
  };
  for (const Case& c : cases) {
    Screen screen = blank(13, 2);
    screen_hline(screen, c.x1, c.x2, c.y, '#');
    EXPECT_EQ(picture(screen), c.expected) << c.x1 << ".." << c.x2 << " on " << c.y;
  }
}

// The same rules hold for rows. Column 2 of a grid two wide must be refused outright, since its
// index is that of column 0 one row down.
TEST(ScreenTest, VerticalRuns) {
  struct Case {
    std::int32_t y1, y2, x;
    const char* expected;
  } const cases[] = {
      {3, 1, 0, "  \n# \n# \n# \n"},   {-5, 9, 1, " #\n #\n #\n #\n"},
      {-9, -1, 0, "  \n  \n  \n  \n"}, {4, 9, 0, "  \n  \n  \n  \n"},
      {0, 3, 2, "  \n  \n  \n  \n"},   {0, 3, -1, "  \n  \n  \n  \n"},
  };
  for (const Case& c : cases) {
    Screen screen = blank(2, 4);
    screen_vline(screen, c.y1, c.y2, c.x, '#');
    EXPECT_EQ(picture(screen), c.expected) << c.y1 << ".." << c.y2 << " in " << c.x;
  }
}

// The four orders name the same two opposite corners, both of which are filled.
TEST(ScreenTest, BoxFillsTheSameRectangleWhateverTheCornerOrder) {
  const char* expected = "    \n ## \n ## \n    \n";
  for (const auto& [x1, y1, x2, y2] :
       {std::tuple{1, 1, 2, 2}, {2, 2, 1, 1}, {1, 2, 2, 1}, {2, 1, 1, 2}}) {
    Screen screen = blank(4, 4);
    screen_box(screen, x1, y1, x2, y2, '#');
    EXPECT_EQ(picture(screen), expected);
  }
}

// Each side is cut separately: corners (-1, 1) and (1, 5) leave columns 0 and 1 of row 1. A box
// that misses the grid on one axis draws nothing, however well it fits on the other.
TEST(ScreenTest, BoxClipsAgainstEveryEdge) {
  struct Case {
    std::int32_t x1, y1, x2, y2;
    const char* expected;
  } const cases[] = {
      {-10, -10, 10, 10, "###\n###\n"}, {-1, 1, 1, 5, "   \n## \n"}, {-5, -5, -1, 1, "   \n   \n"},
      {3, 0, 9, 1, "   \n   \n"},       {0, 2, 2, 9, "   \n   \n"},  {0, -9, 2, -1, "   \n   \n"},
  };
  for (const Case& c : cases) {
    Screen screen = blank(3, 2);
    screen_box(screen, c.x1, c.y1, c.x2, c.y2, '#');
    EXPECT_EQ(picture(screen), c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

}  // namespace
}  // namespace sumbria
