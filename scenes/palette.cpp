#include "scenes/palette.hpp"

#include <algorithm>

namespace sumbria {
namespace {

// Builds a palette whose entries start at first, one for each colour given.
class PaletteMaker {
 public:
  explicit PaletteMaker(PaletteEntry first) : next_(first) {}

  PaletteMaker& set(std::string_view characters, Colour colour) {
    const PaletteEntry entry = next_++;
    made_.colours[entry] = colour;
    for (const char c : characters) {
      made_.entry[static_cast<unsigned char>(c)] = entry;
    }
    return *this;
  }
  PaletteMaker& set_printable(Colour colour) {
    const PaletteEntry entry = next_++;
    made_.colours[entry] = colour;
    for (int c = 33; c < 127; ++c) {
      made_.entry[static_cast<std::size_t>(c)] = entry;
    }
    return *this;
  }
  CharPalette made() const { return made_; }

 private:
  PaletteEntry next_;
  CharPalette made_;
};

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

const CharPalette& map_palette() {
  static const CharPalette palette = PaletteMaker(1)
                                         .set("~", rgb(70, 130, 220))            // waves
                                         .set(".", rgb(50, 95, 150))             // the graticule
                                         .set("0123456789", rgb(100, 160, 200))  // its degrees
                                         .set("_-()/\\|", rgb(235, 220, 165))    // the coast
                                         .set(":", rgb(225, 185, 100))           // desert
                                         .set("\"", rgb(175, 170, 90))           // steppe
                                         .set("=", rgb(125, 185, 80))            // grassland
                                         .set("&%", rgb(45, 145, 65))            // forest
                                         .set("#", rgb(235, 245, 255))           // ice
                                         .set("^", rgb(175, 135, 105))           // mountains
                                         .set("'", rgb(205, 120, 140))           // borders
                                         .set("*", rgb(255, 85, 85))             // capitals
                                         .set("+", rgb(255, 175, 60))            // other cities
                                         .set(kLetters, rgb(250, 245, 230))      // names
                                         .made();
  return palette;
}

const CharPalette& runner_palette() {
  static const CharPalette palette = PaletteMaker(32)
                                         .set_printable(rgb(245, 175, 85))  // his outline
                                         .set("@", rgb(255, 215, 130))      // the near arm and leg
                                         .set("#", rgb(235, 150, 70))       // the body
                                         .set("+", rgb(165, 95, 55))        // the far arm and leg
                                         .made();
  return palette;
}

const CharPalette& ground_palette() {
  static const CharPalette palette = PaletteMaker(48)
                                         .set_printable(rgb(200, 200, 190))  // the marks
                                         .set("-_=", rgb(120, 120, 115))
                                         .made();
  return palette;
}

void palette_install(Screen& screen, const CharPalette& palette) {
  for (std::size_t entry = 1; entry < palette.colours.size(); ++entry) {
    if (palette.colours[entry] != kTerminalColour) {
      screen.palette[entry] = palette.colours[entry];
    }
  }
}

void paint_by_character(Screen& screen, const CharPalette& palette, std::int32_t x, std::int32_t y,
                        std::int32_t columns, std::int32_t rows) {
  const std::span<PaletteEntry> painted = screen_colours(screen);
  const std::int32_t left = std::max(x, 0);
  const std::int32_t right = std::min(x + columns, screen.columns);
  const std::int32_t top = std::max(y, 0);
  const std::int32_t bottom = std::min(y + rows, screen.rows);
  for (std::int32_t row = top; row < bottom; ++row) {
    const std::size_t start =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.columns);
    // A blank shows no colour: it takes the entry before it, which lets the
    // frame go on in one colour across it without looking at what it holds.
    PaletteEntry before = 0;
    for (std::int32_t column = left; column < right; ++column) {
      const std::size_t at = start + static_cast<std::size_t>(column);
      const std::int32_t cell = screen.cells[at];
      before = cell == ' ' ? before : palette.entry[static_cast<std::size_t>(cell & 0xFF)];
      painted[at] = before;
    }
  }
}

Colour hue_colour(std::int32_t hue, std::int32_t saturation, std::int32_t value) {
  const std::int32_t h = (hue % 360 + 360) % 360;
  const std::int32_t sector = h / 60;
  const std::int32_t within = h % 60;  // of 60
  const std::int32_t top = value * 255 / 1000;
  const std::int32_t bottom = top * (1000 - saturation) / 1000;
  const std::int32_t rising = bottom + (top - bottom) * within / 60;
  const std::int32_t falling = top - (top - bottom) * within / 60;
  // Red, green and blue in each sixth of the wheel, from red through yellow,
  // green, cyan, blue and magenta back to red.
  const std::int32_t levels[] = {top, rising, falling, bottom};
  constexpr int kSectors[6][3] = {{0, 1, 3}, {2, 0, 3}, {3, 0, 1}, {3, 2, 0}, {1, 3, 0}, {0, 3, 2}};
  const std::int32_t r = levels[kSectors[sector][0]];
  const std::int32_t g = levels[kSectors[sector][1]];
  const std::int32_t b = levels[kSectors[sector][2]];
  return rgb(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g),
             static_cast<std::uint32_t>(b));
}

}  // namespace sumbria
