/*
 * Runs both text measures over one table of blocks, among them empty, unterminated and NUL-cut
 * ones; the last case gives its length so that the view holds bytes past the NUL.
 */
#include "effects/text.hpp"

#include <gtest/gtest.h>

namespace sumbria {
namespace {

TEST(TextTest, WidthCountsNewlineTerminatedLinesAndLinesCountNewlines) {
  struct Case {
    std::string_view text;
    std::int32_t width, lines;
  } const cases[] = {
      {"", 0, 1},
      {"ab\ncde", 2, 2},
      {"ab\ncde\n", 3, 3},
      {"abcdef", 0, 1},
      {"\n\n", 0, 3},
      {"a\r\n\xE9\xE9\xE9\n", 3, 3},
      {std::string_view("abcd\nab\0defgh\nx\n", 16), 4, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_max_width(c.text), c.width) << c.text;
    EXPECT_EQ(text_line_count(c.text), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace sumbria
