/*
 * Checks a ticker on a full 80 x 25 screen: where its text begins, how it repeats along the row
 * and how steps wrap its offset. Tests set position and speed directly on the scroll, step or draw
 * it, then read the offset or a row of cells back as text. A scroll takes its screen from
 * current_screen when it is made, so the fixture's screen has to exist first.
 */
#include "effects/scroll.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sumbria {
namespace {

std::string row(const Screen& screen, std::int32_t y) {
  std::string text;
  for (std::int32_t x = 0; x < screen.columns; ++x) {
    text += static_cast<char>(screen.cells[static_cast<std::size_t>(x + y * screen.columns)]);
  }
  return text;
}

class ScrollTest : public ::testing::Test {
 protected:
  // Made anew for each test, which also makes it current_screen for the scrolls created in the
  // test body.
  std::unique_ptr<Screen> screen = screen_new();
};

TEST_F(ScrollTest, NewScrollDrawsOnTheCurrentScreenFromColumnZero) {
  const Scroll scroll = scroll_new();
  EXPECT_EQ(scroll.screen, screen.get());
  EXPECT_EQ(scroll.text, "A scroll's default text. ");
  EXPECT_EQ(scroll.speed, 1);
  scroll_draw(scroll);
  // The default text has 25 characters, so the last 5 of these 30 are its beginning again.
  EXPECT_EQ(row(*screen, 0).substr(0, 30), "A scroll's default text. A scr");
}

TEST_F(ScrollTest, AShortTextRepeatsAlongTheRow) {
  Scroll scroll = scroll_new();
  scroll_set_text(scroll, "0123456789");
  scroll.y = 3;
  scroll_draw(scroll);
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    expected += "0123456789";
  }
  EXPECT_EQ(row(*screen, 3), expected);
  EXPECT_EQ(row(*screen, 2), std::string(80, ' '));
}

// With 10 characters, four steps of -3 go 7, 4, 1 and then -2, which wraps to 8. The extreme
// speeds need a 64-bit sum and a remainder, not one correction by the length: INT32_MIN leaves -8,
// hence 2.
TEST_F(ScrollTest, StepsWrapIntoTheTextAtAnySpeed) {
  struct Case {
    std::int32_t speed;
    int steps;
    std::int32_t offset;
  } const cases[] = {
      {1, 10, 0}, {1, 3, 3},          {-1, 1, 9},        {-3, 4, 8},
      {21, 1, 1}, {2 * 10 + 1, 3, 3}, {INT32_MAX, 1, 7}, {INT32_MIN, 1, 2},
  };
  for (const Case& c : cases) {
    Scroll scroll = scroll_new();
    scroll_set_text(scroll, "abcdefghij");
    scroll.speed = c.speed;
    for (int i = 0; i < c.steps; ++i) {
      scroll_step(scroll);
    }
    EXPECT_EQ(scroll.offset, c.offset) << c.speed << " x " << c.steps;
  }
}

// Two steps put 'c' at column 5. Column 75 is 70 characters further on, seven whole texts, so it
// shows 'c' again.
TEST_F(ScrollTest, DrawingStartsAtTheOffsetAndAtColumnX) {
  Scroll scroll = scroll_new();
  scroll_set_text(scroll, "abcdefghij");
  scroll_step(scroll);
  scroll_step(scroll);
  scroll.x = 5;
  scroll_draw(scroll);
  const std::string drawn = row(*screen, 0);
  EXPECT_EQ(drawn.substr(0, 5), "     ");
  EXPECT_EQ(drawn.substr(5, 12), "cdefghijabcd");
  // The row is 80 characters long from column 5; its last 5 fall off the screen.
  EXPECT_EQ(drawn.substr(75), "cdefg");
}

// At x = -80 the 80 characters end in column -1, and at x = 80 they begin just past the last
// column.
TEST_F(ScrollTest, ARowOffTheScreenDrawsNothing) {
  for (const auto& [x, y] :
       {std::pair{0, -1}, {0, 25}, {80, 0}, {-80, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}}) {
    Scroll scroll = scroll_new();
    scroll.x = x;
    scroll.y = y;
    scroll_draw(scroll);
  }
  EXPECT_EQ(screen->cells, std::vector<std::int32_t>(80 * 25, ' '));
}

TEST_F(ScrollTest, SetTextCopiesUpToTheNulAndRestarts) {
  Scroll scroll = scroll_new();
  // The explicit length keeps the bytes after the NUL in the string, so that the scroll has
  // something to cut off.
  std::string caller = std::string("xyz\0tail", 8);
  scroll_step(scroll);
  scroll_set_text(scroll, caller);
  // Changing the source afterwards shows that the scroll holds its own copy.
  caller[0] = '!';
  EXPECT_EQ(scroll.text, "xyz");
  EXPECT_EQ(scroll.offset, 0);
  EXPECT_THROW(scroll_set_text(scroll, ""), std::invalid_argument);
  EXPECT_THROW(scroll_set_text(scroll, std::string_view("\0a", 2)), std::invalid_argument);
  EXPECT_EQ(scroll.text, "xyz");
}

}  // namespace
}  // namespace sumbria
