#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sumbria {

// A size in character cells.
struct ScreenSize {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The grid of character cells that every frame is drawn into. Column 0 is the
// left edge and row 0 the top; cell (x, y) is cells[x + y * columns]. A cell
// holds a character code; presenting writes its low byte. In colour, its
// second byte is the entry of the palette it is shown in (canvas/colour.hpp).
struct Screen {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::vector<std::int32_t> cells;
  std::array<std::uint32_t, 256> palette{};
  // Room for the bytes of one frame, kept from one frame to the next so that
  // presenting allocates nothing. It is no part of the picture.
  mutable std::string frame_buffer;
};

// The screen made last by screen_new; a new Scroll draws on it. Not owned.
inline Screen* current_screen = nullptr;

// Makes an 80 x 25 screen of spaces and records it as current_screen.
std::unique_ptr<Screen> screen_new();

// Replaces the grid with columns x rows spaces; the old contents are gone.
// Throws std::invalid_argument for a negative size and std::bad_alloc when the
// grid cannot be allocated, leaving the screen as it was.
void screen_resize(Screen& screen, std::int32_t columns, std::int32_t rows);

// Sets every cell to value.
void screen_clear(Screen& screen, std::int32_t value);

// Stores value unchanged in cell (x, y); a cell off the grid is skipped.
// Defined here because the star field and the scroll put hundreds of single
// cells a frame, where a call would cost more than the store.
inline void screen_put(Screen& screen, std::int32_t x, std::int32_t y, std::int32_t value) {
  if (x >= 0 && x < screen.columns && y >= 0 && y < screen.rows) {
    screen.cells[static_cast<std::size_t>(x) +
                 static_cast<std::size_t>(y) * static_cast<std::size_t>(screen.columns)] = value;
  }
}

// Stores the character, sign-extended as a signed char, in cell (x, y); a cell
// off the grid is skipped.
inline void screen_put_char(Screen& screen, std::int32_t x, std::int32_t y, char character) {
  screen_put(screen, x, y, static_cast<signed char>(character));
}

// Draws a text block with its first character at (x, y): a newline starts the
// next row back at column x, every other byte (spaces and carriage returns
// too) is stored and moves one column right. The block ends at the end of
// text or at its first NUL. Cells off the grid are skipped, so a block larger
// than the grid shows the window of it that overlaps the grid.
void screen_print(Screen& screen, std::int32_t x, std::int32_t y, std::string_view text);

// A text block cut into its lines once, for a block that is drawn again and
// again: drawing it then goes straight to the lines and columns on the grid
// instead of reading every byte before them. The lines are views into the
// text, which must outlive the block unchanged.
struct TextBlock {
  std::vector<std::string_view> lines;
};

// Cuts text the way screen_print reads it: at each newline, and not past the
// first NUL. A text that ends with a newline ends with an empty line.
TextBlock text_block_new(std::string_view text);

// Stores exactly what screen_print stores for the text the block was cut from.
void screen_print_block(Screen& screen, std::int32_t x, std::int32_t y, const TextBlock& block);

// Draws a run on row y from column x1 to x2, inclusive, in either order;
// cells off the grid are skipped.
void screen_hline(Screen& screen, std::int32_t x1, std::int32_t x2, std::int32_t y, char character);

// Draws a run in column x from row y1 to y2, inclusive, in either order;
// cells off the grid are skipped.
void screen_vline(Screen& screen, std::int32_t y1, std::int32_t y2, std::int32_t x, char character);

// Fills the rectangle with corners (x1, y1) and (x2, y2), inclusive, given in
// any order; cells off the grid are skipped.
void screen_box(Screen& screen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                char character);

// What a frame starts with by default: a newline, which with the frame's
// other rows - 1 newlines scrolls the previous frame out of sight.
inline constexpr std::string_view kScrollingLead = "\n";

// Replaces frame with the bytes that present the screen: lead, then each row
// without its last cell, the rows separated by newlines and the last row not
// followed by one. Written on a terminal exactly rows lines tall after the
// scrolling lead, the frame scrolls the previous one out of sight without
// ever touching the last column, so the terminal neither wraps nor scrolls
// by itself; after a lead that puts the cursor in the top left corner, it
// draws over the previous one instead.
void screen_frame(const Screen& screen, std::string& frame, std::string_view lead = kScrollingLead);

// Writes the screen's frame to out and flushes it. Errors stay on the stream
// for the caller to find with std::ferror.
void screen_present(const Screen& screen, std::FILE* out, std::string_view lead = kScrollingLead);

}  // namespace sumbria
