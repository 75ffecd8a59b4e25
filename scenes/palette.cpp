#include "scenes/palette.hpp"

#include <algorithm>

namespace sumbria {
namespace {

// Builds a palette whose entries start at its range's first, one for each
// colour given.
class PaletteMaker {
 public:
  explicit constexpr PaletteMaker(EntryRange range) : next_(range.first) {}

  constexpr PaletteMaker& set(std::string_view characters, Colour colour) {
    const PaletteEntry entry = next_++;
    made_.colours[entry] = colour;
    for (const char c : characters) {
      made_.entry[static_cast<unsigned char>(c)] = entry;
    }
    return *this;
  }
  constexpr PaletteMaker& set_printable(Colour colour) {
    const PaletteEntry entry = next_++;
    made_.colours[entry] = colour;
    for (std::size_t c = 33; c < 127; ++c) {
      made_.entry[c] = entry;
    }
    return *this;
  }
  constexpr CharPalette made() const { return made_; }

 private:
  PaletteEntry next_;
  CharPalette made_;
};

// Whether every entry the palette gives a character, and every colour it
// holds, is in the range.
constexpr bool within(const CharPalette& palette, EntryRange range) {
  const auto in_range = [range](std::size_t entry) {
    return entry >= range.first && entry < range.end();
  };
  for (const PaletteEntry entry : palette.entry) {
    if (entry != 0 && !in_range(entry)) {
      return false;
    }
  }
  for (std::size_t entry = 0; entry < palette.colours.size(); ++entry) {
    if (palette.colours[entry] != kTerminalColour && !in_range(entry)) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// What each of the map's characters shows, in its colour and in the colour
// it is dimmed to behind him: each about six tenths of its full shade, none
// under 3.3:1 against black and the names still 7.5:1, so that the map stays
// legible there. One list for both, so that they hold the same entries.
struct MapShade {
  std::string_view characters;
  Colour full;
  Colour dimmed;
};
constexpr MapShade kMapShades[] = {
    {"~.", rgb(60, 115, 200), rgb(50, 96, 160)},            // waves, graticule
    {"0123456789", rgb(100, 160, 200), rgb(63, 101, 126)},  // its degrees
    {"_-()/\\|", rgb(235, 220, 165), rgb(141, 132, 99)},    // the coast
    {":", rgb(225, 185, 100), rgb(135, 111, 60)},           // desert
    {"\"", rgb(175, 170, 90), rgb(105, 102, 54)},           // steppe
    {"=", rgb(125, 185, 80), rgb(75, 111, 48)},             // grassland
    {"&%", rgb(45, 145, 65), rgb(34, 110, 49)},             // forest
    {"#", rgb(235, 245, 255), rgb(141, 147, 153)},          // ice
    {"^", rgb(175, 135, 105), rgb(117, 90, 70)},            // mountains
    {"'", rgb(205, 120, 140), rgb(135, 79, 92)},            // borders
    {"*", rgb(255, 85, 85), rgb(171, 57, 57)},              // capitals
    {"+", rgb(255, 175, 60), rgb(153, 105, 36)},            // other cities
    {kLetters, rgb(250, 245, 230), rgb(160, 157, 147)},     // names
};

constexpr CharPalette map_palette_made(Colour MapShade::*shade) {
  PaletteMaker maker(kMapEntries);
  for (const MapShade& cover : kMapShades) {
    maker.set(cover.characters, cover.*shade);
  }
  return maker.made();
}

constexpr CharPalette kMapPalette = map_palette_made(&MapShade::full);
constexpr CharPalette kMapPaletteDimmed = map_palette_made(&MapShade::dimmed);
static_assert(within(kMapPalette, kMapEntries));
static_assert(within(kMapPaletteDimmed, kMapEntries));

// The running man's: magenta and violet, which nothing on the map comes
// near (CIE76 40 and more from every colour of it, full or dimmed), where
// amber would melt into the sand.
constexpr CharPalette kRunnerPalette = PaletteMaker(kRunnerEntries)
                                           .set_printable(rgb(240, 130, 255))  // his lines
                                           .set("@", rgb(255, 165, 255))  // the near arm and leg
                                           .set("#", rgb(215, 95, 235))   // the body
                                           .set("+", rgb(150, 85, 205))   // the far arm and leg
                                           .made();
static_assert(within(kRunnerPalette, kRunnerEntries));

// His ground's.
constexpr CharPalette kGroundPalette = PaletteMaker(kGroundEntries)
                                           .set_printable(rgb(200, 200, 190))  // the marks
                                           .set("-_=", rgb(120, 120, 115))
                                           .made();
static_assert(within(kGroundPalette, kGroundEntries));

}  // namespace

const CharPalette& map_palette() { return kMapPalette; }
const CharPalette& map_palette_dimmed() { return kMapPaletteDimmed; }
const CharPalette& runner_palette() { return kRunnerPalette; }
const CharPalette& ground_palette() { return kGroundPalette; }

void palette_install(Screen& screen, const CharPalette& palette) {
  for (std::size_t entry = 1; entry < palette.colours.size(); ++entry) {
    if (palette.colours[entry] != kTerminalColour) {
      screen.palette[entry] = palette.colours[entry];
    }
  }
}

void palette_install_mix(Screen& screen, const CharPalette& from, const CharPalette& to,
                         std::int32_t step, std::int32_t steps) {
  const auto mix = [step, steps](std::uint32_t one, std::uint32_t other) {
    const std::int64_t a = one & 0xFFu;
    const std::int64_t b = other & 0xFFu;
    return static_cast<std::uint32_t>(a + (b - a) * step / steps);
  };
  for (std::size_t entry = 1; entry < from.colours.size(); ++entry) {
    const Colour one = from.colours[entry];
    const Colour other = to.colours[entry];
    if (one != kTerminalColour && other != kTerminalColour) {
      screen.palette[entry] =
          rgb(mix(one >> 16, other >> 16), mix(one >> 8, other >> 8), mix(one, other));
    }
  }
}

void paint_by_character(Screen& screen, const CharPalette& palette, std::int32_t x, std::int32_t y,
                        std::int32_t columns, std::int32_t rows) {
  const std::int32_t left = std::max(x, 0);
  const std::int32_t right = std::min(x + columns, screen.columns);
  const std::int32_t top = std::max(y, 0);
  const std::int32_t bottom = std::min(y + rows, screen.rows);
  for (std::int32_t row = top; row < bottom; ++row) {
    const std::size_t start =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(screen.columns);
    for (std::int32_t column = left; column < right; ++column) {
      std::int32_t& cell = screen.cells[start + static_cast<std::size_t>(column)];
      cell = cell_coloured(cell, palette.entry[static_cast<std::size_t>(cell & 0xFF)]);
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
