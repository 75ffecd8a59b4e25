#include "canvas/screen.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sumbria {
namespace {

constexpr std::int32_t kSpace = ' ';

std::size_t cell_index(const Screen& screen, std::int64_t x, std::int64_t y) {
  return static_cast<std::size_t>(x + y * screen.columns);
}

// A byte of 128 or more is held as a negative value, as a signed char is.
std::int32_t cell_value(char character) { return static_cast<signed char>(character); }

// What presenting writes for a cell.
char low_byte(std::int32_t cell) { return static_cast<char>(cell & 0xFF); }

// The loops below that touch every cell of a row or of the grid go in runs
// of a fixed length over arrays that do not overlap: compilers make vector
// code of those even at -O2, which the program is built with, where a plain
// loop of unknown length stays one cell at a time.
constexpr std::size_t kRun = 16;

void widen(const char* __restrict from, std::size_t count, std::int32_t* __restrict to) {
  std::size_t i = 0;
  for (; i + kRun <= count; i += kRun) {
    for (std::size_t k = 0; k < kRun; ++k) {
      to[i + k] = cell_value(from[i + k]);
    }
  }
  for (; i < count; ++i) {
    to[i] = cell_value(from[i]);
  }
}

void narrow(const std::int32_t* __restrict from, std::size_t count, char* __restrict to) {
  std::size_t i = 0;
  for (; i + kRun <= count; i += kRun) {
    for (std::size_t k = 0; k < kRun; ++k) {
      to[i + k] = low_byte(from[i + k]);
    }
  }
  for (; i < count; ++i) {
    to[i] = low_byte(from[i]);
  }
}

void fill(std::int32_t* to, std::size_t count, std::int32_t value) {
  std::size_t i = 0;
  for (; i + kRun <= count; i += kRun) {
    for (std::size_t k = 0; k < kRun; ++k) {
      to[i + k] = value;
    }
  }
  for (; i < count; ++i) {
    to[i] = value;
  }
}

// Stores one line of a text block on row y (which is on the grid), starting
// at column x, keeping only the columns that fall on the grid.
void put_line(Screen& screen, std::int64_t x, std::int64_t y, std::string_view line) {
  const std::int64_t length = static_cast<std::int64_t>(line.size());
  const std::int64_t first = std::max<std::int64_t>(0, -x);
  const std::int64_t last = std::min<std::int64_t>(length, screen.columns - x);
  if (first >= last) {
    return;
  }
  widen(line.data() + first, static_cast<std::size_t>(last - first),
        screen.cells.data() + cell_index(screen, x + first, y));
}

// The first byte at or after begin that is a newline, or end when there is none.
const char* find_newline(const char* begin, const char* end) {
  const void* found =
      begin == end ? nullptr : std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  return found ? static_cast<const char*>(found) : end;
}

// The first NUL from begin to end, or nullptr when there is none.
const char* find_nul(const char* begin, const char* end) {
  return begin == end ? nullptr
                      : static_cast<const char*>(
                            std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)));
}

// Hands out the lines of a text block in turn, the way every drawing of one
// reads them: each ends at a newline, and the first NUL ends the block. Each
// line's end is found first and only then searched for a NUL, so every byte
// is fetched from memory once, and only as far as lines are asked for.
class LineCutter {
 public:
  explicit LineCutter(std::string_view text)
      : rest_(text.data()), end_(text.data() + text.size()) {}

  // The next line, or false when the block has no more.
  bool next(std::string_view& line) {
    if (ended_) {
      return false;
    }
    const char* const newline = find_newline(rest_, end_);
    const char* const nul = find_nul(rest_, newline);
    line = std::string_view(rest_, static_cast<std::size_t>((nul ? nul : newline) - rest_));
    ended_ = nul || newline == end_;
    rest_ = ended_ ? end_ : newline + 1;
    return true;
  }

 private:
  const char* rest_;  // where the next line starts
  const char* end_;
  bool ended_ = false;
};

// How many bytes a frame of the screen holds: the leading newline, each row
// without its last cell, and the newlines between rows.
std::size_t frame_size(std::int64_t columns, std::int64_t rows) {
  const std::int64_t shown = std::max<std::int64_t>(columns - 1, 0);
  return static_cast<std::size_t>(1 + rows * shown + std::max<std::int64_t>(rows - 1, 0));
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
  // Made here with the grid, so that presenting a frame never allocates.
  std::string frame_buffer(frame_size(columns, rows), '\n');
  screen.cells = std::move(cells);
  screen.frame_buffer = std::move(frame_buffer);
  screen.columns = columns;
  screen.rows = rows;
}

void screen_clear(Screen& screen, std::int32_t value) {
  fill(screen.cells.data(), screen.cells.size(), value);
}

void screen_print(Screen& screen, std::int32_t x, std::int32_t y, std::string_view text) {
  LineCutter lines(text);
  std::string_view line;
  // Rows below the grid store nothing, so the walk stops at the bottom edge.
  for (std::int64_t row = y; row < screen.rows && lines.next(line); ++row) {
    if (row >= 0) {
      put_line(screen, x, row, line);
    }
  }
}

TextBlock text_block_new(std::string_view text) {
  TextBlock block;
  LineCutter lines(text);
  for (std::string_view line; lines.next(line);) {
    block.lines.push_back(line);
  }
  return block;
}

void screen_print_block(Screen& screen, std::int32_t x, std::int32_t y, const TextBlock& block) {
  const std::int64_t count = static_cast<std::int64_t>(block.lines.size());
  const std::int64_t first = std::max<std::int64_t>(0, -std::int64_t{y});
  const std::int64_t last = std::min<std::int64_t>(count, std::int64_t{screen.rows} - y);
  for (std::int64_t i = first; i < last; ++i) {
    put_line(screen, x, y + i, block.lines[static_cast<std::size_t>(i)]);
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

void screen_box(Screen& screen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                char character) {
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

void screen_frame(const Screen& screen, std::string& frame, std::string_view lead) {
  // Every byte is written below, so a frame of the same size as the last one
  // costs no allocation and no fill.
  frame.resize(lead.size() + frame_size(screen.columns, screen.rows) - 1);
  std::copy(lead.begin(), lead.end(), frame.begin());
  char* const rows = frame.data() + lead.size();
  const std::size_t rows_size = frame.size() - lead.size();
  if (screen.cells.empty()) {
    std::fill(rows, rows + rows_size, '\n');
    return;
  }
  // Cell (x, y) goes to byte x + y * columns of the rows, so all cells but
  // the very last go out in one run, and a newline then takes the byte of
  // each last cell of a row but the bottom one.
  narrow(screen.cells.data(), screen.cells.size() - 1, rows);
  const std::size_t columns = static_cast<std::size_t>(screen.columns);
  for (std::size_t row_end = columns - 1; row_end < rows_size; row_end += columns) {
    rows[row_end] = '\n';
  }
}

void screen_present(const Screen& screen, std::FILE* out, std::string_view lead) {
  screen_frame(screen, screen.frame_buffer, lead);
  std::fwrite(screen.frame_buffer.data(), 1, screen.frame_buffer.size(), out);
  std::fflush(out);
}

}  // namespace sumbria
