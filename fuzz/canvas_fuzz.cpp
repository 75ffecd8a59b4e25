// Random drawing on random small screens, at any position, far off the grid
// too: after every operation the grid must hold exactly what a plain model
// of that operation puts there (so no cell outside what it draws, and none
// off the grid, is touched), keep its size, and present as its model does.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "canvas/screen.hpp"
#include "common/limits.hpp"
#include "effects/scroll.hpp"
#include "effects/stars.hpp"
#include "fuzz/fuzz_input.hpp"

namespace sumbria {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The grid as a model sees it: a cell is set only when it lies on the grid,
// computed in 64 bits so that no position can wrap.
struct Model {
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::vector<std::int32_t> cells;

  void put(std::int64_t x, std::int64_t y, std::int32_t value) {
    if (x >= 0 && x < columns && y >= 0 && y < rows) {
      cells[static_cast<std::size_t>(x + y * columns)] = value;
    }
  }
};

std::int32_t signed_byte(char c) { return static_cast<signed char>(c); }

// A position: mostly near the grid, often at an edge of it or of the 32-bit range.
std::int32_t position(FuzzInput& input, const Model& model) {
  switch (input.byte() % 4) {
    case 0:
      return static_cast<std::int32_t>(input.in_range(-24, 40));
    case 1: {
      const std::int32_t edges[] = {kMin,
                                    kMin + 1,
                                    kMax,
                                    kMax - 1,
                                    -1,
                                    0,
                                    static_cast<std::int32_t>(model.columns),
                                    static_cast<std::int32_t>(model.rows),
                                    static_cast<std::int32_t>(model.columns) - 1,
                                    static_cast<std::int32_t>(model.rows) - 1};
      return edges[input.byte() % std::size(edges)];
    }
    default:
      return input.integer<std::int32_t>();
  }
}

void model_print(Model& model, std::int64_t x, std::int64_t y, const std::string& text) {
  std::int64_t column = x;
  for (const char c : text) {
    if (c == '\0') {
      return;
    }
    if (c == '\n') {
      ++y;
      column = x;
    } else {
      model.put(column++, y, signed_byte(c));
    }
  }
}

// Every cell of the grid in the inclusive ranges, whatever their order.
void model_fill(Model& model, std::int64_t x1, std::int64_t x2, std::int64_t y1, std::int64_t y2,
                char c) {
  for (std::int64_t y = 0; y < model.rows; ++y) {
    for (std::int64_t x = 0; x < model.columns; ++x) {
      if (x >= std::min(x1, x2) && x <= std::max(x1, x2) && y >= std::min(y1, y2) &&
          y <= std::max(y1, y2)) {
        model.put(x, y, signed_byte(c));
      }
    }
  }
}

void draw_stars(FuzzInput& input, Screen& screen, Model& model) {
  Starfield field;
  // Any field the intro can make, which need not match the screen; small
  // ones often, so that the stars land on the grid.
  const bool small = input.byte() % 2 == 0;
  field.width = static_cast<std::int32_t>(input.in_range(0, small ? 16 : kMaxColumns));
  field.height = static_cast<std::int32_t>(input.in_range(0, small ? 16 : kMaxRows));
  Random random(input.integer<std::uint32_t>());
  stars_set_count(field, static_cast<std::int32_t>(input.in_range(0, 40)), random);
  const std::int64_t ticks = input.in_range(0, 300);
  const std::int32_t centre_x = (field.width >> 1) << 16;
  const std::int32_t centre_y = (field.height >> 1) << 16;
  for (std::int64_t tick = 0; tick < ticks; ++tick) {
    stars_move(field, random);
    for (const Star& star : field.stars) {
      const bool on_field = star.x >= 0 && (star.x >> 16) < field.width && star.y >= 0 &&
                            (star.y >> 16) < field.height;
      fuzz_check(on_field || (star.x == centre_x && star.y == centre_y),
                 "a star left its field without starting again at the centre");
    }
  }
  // Drawing must skip a star wherever it is.
  for (Star& star : field.stars) {
    if (input.byte() % 2) {
      star.x = input.integer<std::int32_t>();
      star.y = input.integer<std::int32_t>();
    }
  }
  stars_draw(field, screen);
  for (const Star& star : field.stars) {
    model.put(star.x >> 16, star.y >> 16, '*');
  }
}

void draw_scroll(FuzzInput& input, Screen& screen, Model& model) {
  Scroll scroll;
  scroll.screen = &screen;
  const std::string text = input.text(40);
  const std::string shown = text.substr(0, text.find('\0'));
  try {
    scroll_set_text(scroll, text);
  } catch (const std::invalid_argument&) {
    fuzz_check(shown.empty(), "a text with characters was refused");
    return;
  }
  fuzz_check(!shown.empty() && scroll.text == shown, "the text was not taken up to its NUL");
  scroll.x = position(input, model);
  scroll.y = position(input, model);
  const std::int64_t length = static_cast<std::int64_t>(shown.size());
  std::int64_t offset = 0;
  for (std::int64_t step = input.in_range(0, 4); step > 0; --step) {
    scroll.speed = input.integer<std::int32_t>();
    scroll_step(scroll);
    offset = ((offset + scroll.speed) % length + length) % length;
    fuzz_check(scroll.offset == offset, "the offset left the text");
  }
  scroll_draw(scroll);
  for (std::int64_t i = 0; i < model.columns; ++i) {
    model.put(std::int64_t{scroll.x} + i, scroll.y,
              signed_byte(shown[static_cast<std::size_t>((offset + i) % length)]));
  }
}

// One drawing operation on both the screen and the model.
void draw(FuzzInput& input, Screen& screen, Model& model) {
  const std::int32_t x = position(input, model);
  const std::int32_t y = position(input, model);
  const char c = static_cast<char>(input.byte());
  switch (input.byte() % 10) {
    case 0: {
      const std::int32_t value = input.integer<std::int32_t>();
      screen_put(screen, x, y, value);
      model.put(x, y, value);
      break;
    }
    case 1:
      screen_put_char(screen, x, y, c);
      model.put(x, y, signed_byte(c));
      break;
    case 2: {
      const std::string text = input.text(64);
      screen_print(screen, x, y, text);
      model_print(model, x, y, text);
      break;
    }
    case 3: {
      const std::int32_t x2 = position(input, model);
      screen_hline(screen, x, x2, y, c);
      model_fill(model, x, x2, y, y, c);
      break;
    }
    case 4: {
      const std::int32_t y2 = position(input, model);
      screen_vline(screen, y, y2, x, c);
      model_fill(model, x, x, y, y2, c);
      break;
    }
    case 5: {
      const std::int32_t x2 = position(input, model);
      const std::int32_t y2 = position(input, model);
      screen_box(screen, x, y, x2, y2, c);
      model_fill(model, x, x2, y, y2, c);
      break;
    }
    case 6: {
      const std::int32_t value = input.integer<std::int32_t>();
      screen_clear(screen, value);
      model.cells.assign(model.cells.size(), value);
      break;
    }
    case 7:
      draw_stars(input, screen, model);
      break;
    case 8:
      draw_scroll(input, screen, model);
      break;
    default: {
      // A negative size is refused and leaves the grid as it was.
      bool refused = false;
      try {
        screen_resize(screen, std::min(x, -1), y);
      } catch (const std::invalid_argument&) {
        refused = true;
      }
      fuzz_check(refused, "a negative size was accepted");
      break;
    }
  }
}

std::string model_frame(const Model& model) {
  std::string frame = "\n";
  for (std::int64_t y = 0; y < model.rows; ++y) {
    if (y > 0) {
      frame += '\n';
    }
    for (std::int64_t x = 0; x + 1 < model.columns; ++x) {
      frame +=
          static_cast<char>(model.cells[static_cast<std::size_t>(x + y * model.columns)] & 0xFF);
    }
  }
  return frame;
}

}  // namespace
}  // namespace sumbria

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sumbria;
  FuzzInput input{data, size};
  Screen screen;
  Model model;
  model.columns = input.in_range(0, 12);
  model.rows = input.in_range(0, 12);
  screen_resize(screen, static_cast<std::int32_t>(model.columns),
                static_cast<std::int32_t>(model.rows));
  model.cells.assign(screen.cells.size(), ' ');
  for (int operation = 0; operation < 64 && !input.empty(); ++operation) {
    draw(input, screen, model);
    fuzz_check(screen.columns == model.columns && screen.rows == model.rows,
               "the grid changed its size");
    fuzz_check(screen.cells.size() == static_cast<std::size_t>(model.columns * model.rows),
               "the number of cells changed");
    fuzz_check(screen.cells == model.cells, "a cell differs from the model");
  }
  std::string frame;
  screen_frame(screen, frame);
  fuzz_check(frame == model_frame(model), "the frame differs from the model's");
  return 0;
}
