#include "canvas/screen.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace sumbria {
namespace {

constexpr std::int32_t kSpace = ' ';

bool on_grid(const Screen& screen, std::int64_t x, std::int64_t y) {
  return x >= 0 && x < screen.columns && y >= 0 && y < screen.rows;
}

std::size_t cell_index(const Screen& screen, std::int64_t x, std::int64_t y) {
  return static_cast<std::size_t>(x + y * screen.columns);
}

// A byte of 128 or more is held as a negative value, as a signed char is.
std::int32_t cell_value(char character) {
  return static_cast<signed char>(character);
}

// Stores one line of a text block on row y (which is on the grid), starting at
// column x, keeping only the columns that fall on the grid.
void put_line(Screen& screen, std::int64_t x, std::int64_t y, std::string_view line) {
  const std::int64_t length = static_cast<std::int64_t>(line.size());
  const std::int64_t first = std::max<std::int64_t>(0, -x);
  const std::int64_t last = std::min<std::int64_t>(length, screen.columns - x);
  for (std::int64_t i = first; i < last; ++i) {
    screen.cells[cell_index(screen, x + i, y)] = cell_value(line[static_cast<std::size_t>(i)]);
  }
}

}  // namespace

std::unique_ptr<Screen> screen_new() {
  auto screen = std::make_unique<Screen>();
  screen_resize(*screen, 80, 25);
  current_screen = screen.get();
  return screen;
}

void screen_resize(Screen& screen, std::int32_t columns, std::int32_t rows) {
  if (columns < 0 || rows < 0) {
    throw std::invalid_argument("a screen cannot have a negative size");
  }
  std::vector<std::int32_t> cells(
      static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), kSpace);
  screen.cells = std::move(cells);
  screen.columns = columns;
  screen.rows = rows;
}

void screen_clear(Screen& screen, std::int32_t value) {
  std::fill(screen.cells.begin(), screen.cells.end(), value);
}

void screen_put(Screen& screen, std::int32_t x, std::int32_t y, std::int32_t value) {
  if (on_grid(screen, x, y)) {
    screen.cells[cell_index(screen, x, y)] = value;
  }
}

void screen_put_char(Screen& screen, std::int32_t x, std::int32_t y, char character) {
  screen_put(screen, x, y, cell_value(character));
}

void screen_print(Screen& screen, std::int32_t x, std::int32_t y, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // Rows below the grid store nothing, so the walk stops at the bottom edge.
  for (std::int64_t row = y; row < screen.rows; ++row) {
    const std::size_t end = text.find('\n');
    if (row >= 0) {
      put_line(screen, x, row, text.substr(0, end));
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
}

void screen_hline(Screen& screen, std::int32_t x1, std::int32_t x2, std::int32_t y,
                  char character) {
  if (x1 > x2) {
    std::swap(x1, x2);
  }
  if (y < 0 || y >= screen.rows || x1 >= screen.columns || x2 < 0) {
    return;
  }
  x1 = std::max(x1, 0);
  x2 = std::min(x2, screen.columns - 1);
  for (std::int32_t x = x1; x <= x2; ++x) {
    screen_put_char(screen, x, y, character);
  }
}

void screen_vline(Screen& screen, std::int32_t y1, std::int32_t y2, std::int32_t x,
                  char character) {
  if (y1 > y2) {
    std::swap(y1, y2);
  }
  if (x < 0 || x >= screen.columns || y1 >= screen.rows || y2 < 0) {
    return;
  }
  y1 = std::max(y1, 0);
  y2 = std::min(y2, screen.rows - 1);
  for (std::int32_t y = y1; y <= y2; ++y) {
    screen_put_char(screen, x, y, character);
  }
}

void screen_box(Screen& screen, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                std::int32_t y2, char character) {
  if (y1 > y2) {
    std::swap(y1, y2);
  }
  // Rows outside the grid are cut here; each row's hline cuts the columns.
  y1 = std::max(y1, 0);
  y2 = std::min(y2, screen.rows - 1);
  for (std::int32_t y = y1; y <= y2; ++y) {
    screen_hline(screen, x1, x2, y, character);
  }
}

void screen_frame(const Screen& screen, std::string& frame) {
  const std::size_t shown = static_cast<std::size_t>(std::max(screen.columns - 1, 0));
  frame.clear();
  frame.reserve(1 + static_cast<std::size_t>(screen.rows) * (shown + 1));
  frame += '\n';
  for (std::int32_t y = 0; y < screen.rows; ++y) {
    if (y > 0) {
      frame += '\n';
    }
    const auto row = screen.cells.begin() + static_cast<std::ptrdiff_t>(cell_index(screen, 0, y));
    std::transform(row, row + static_cast<std::ptrdiff_t>(shown), std::back_inserter(frame),
                   [](std::int32_t cell) { return static_cast<char>(cell & 0xFF); });
  }
}

void screen_present(const Screen& screen, std::FILE* out) {
  std::string frame;
  screen_frame(screen, frame);
  std::fwrite(frame.data(), 1, frame.size(), out);
  std::fflush(out);
}

}  // namespace sumbria
