/*
 * Makes blank screens for tests and turns a grid back into text, picture joining the rows that
 * row_of reads.
 */
#include "tests/support/screen_text.hpp"

namespace sumbria {

Screen blank(std::int32_t columns, std::int32_t rows) {
  Screen screen;
  screen_resize(screen, columns, rows);
  return screen;
}

std::string row_of(const Screen& screen, std::int32_t y) {
  std::string text;
  for (std::int32_t x = 0; x < screen.columns; ++x) {
    // Cells lie row by row: with 80 columns, x 3 of row 2 is cell 163.
    text += static_cast<char>(screen.cells[static_cast<std::size_t>(x + y * screen.columns)]);
  }
  return text;
}

std::string picture(const Screen& screen) {
  std::string text;
  for (std::int32_t y = 0; y < screen.rows; ++y) {
    text += row_of(screen, y) + "\n";
  }
  return text;
}

}  // namespace sumbria
