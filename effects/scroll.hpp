#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "canvas/screen.hpp"

namespace sumbria {

// A one-row ticker: a text that moves along a row of a screen by speed
// characters a step and wraps, so its beginning follows its end without a
// gap. x, y and speed are set directly by the owner.
struct Scroll {
  std::int32_t x = 0;        // column at which the drawn row begins
  std::int32_t y = 0;        // row that is drawn
  Screen* screen = nullptr;  // drawn on, not owned
  std::int32_t speed = 1;    // characters a step; negative moves right
  std::int32_t offset = 0;   // index of the character drawn at column x
  std::string text;          // never empty
};

// A scroll on current_screen at (0, 0), speed 1, with a default text.
Scroll scroll_new();

// Copies text up to its end or its first NUL and starts it again at its
// first character. Throws std::invalid_argument, changing nothing, for a text
// with no characters: there would be nothing to draw or step over.
void scroll_set_text(Scroll& scroll, std::string_view text);

// Draws as many characters as the screen has columns, from column x on row
// y, repeating the text as often as it takes; cells off the screen are skipped.
void scroll_draw(const Scroll& scroll);

// Moves the text on by speed characters, wrapping offset into the text.
void scroll_step(Scroll& scroll);

}  // namespace sumbria
