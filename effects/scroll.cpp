#include "effects/scroll.hpp"

#include <algorithm>
#include <stdexcept>

namespace sumbria {

Scroll scroll_new() {
  Scroll scroll;
  scroll.screen = current_screen;
  scroll_set_text(scroll, "A scroll's default text. ");
  return scroll;
}

void scroll_set_text(Scroll& scroll, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) {
    throw std::invalid_argument("a scroll needs a text of at least one character");
  }
  scroll.text.assign(text);
  scroll.offset = 0;
}

void scroll_draw(const Scroll& scroll) {
  if (scroll.screen == nullptr || scroll.text.empty()) {
    return;
  }
  Screen& screen = *scroll.screen;
  const std::int64_t length = static_cast<std::int64_t>(scroll.text.size());
  // Only the part of the row that lies on the screen is visited.
  const std::int64_t first = std::max<std::int64_t>(0, -std::int64_t{scroll.x});
  const std::int64_t last =
      std::min<std::int64_t>(screen.columns, screen.columns - std::int64_t{scroll.x});
  // The text wraps by a step back to its start rather than a division a cell.
  std::size_t k = static_cast<std::size_t>((scroll.offset + first) % length);
  for (std::int64_t i = first; i < last; ++i) {
    screen_put_char(screen, static_cast<std::int32_t>(scroll.x + i), scroll.y, scroll.text[k]);
    if (++k == scroll.text.size()) {
      k = 0;
    }
  }
}

void scroll_step(Scroll& scroll) {
  if (scroll.text.empty()) {
    return;
  }
  const std::int64_t length = static_cast<std::int64_t>(scroll.text.size());
  const std::int64_t offset = (scroll.offset + std::int64_t{scroll.speed}) % length;
  scroll.offset = static_cast<std::int32_t>(offset < 0 ? offset + length : offset);
}

}  // namespace sumbria
