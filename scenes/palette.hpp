#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canvas/colour.hpp"
#include "canvas/screen.hpp"

namespace sumbria {

// A picture's colours by character: the pictures stay plain text, and what a
// character means in a scene decides how it is shown. Each character is
// shown in one palette entry (0 for the terminal's own colour), and the
// palette holds the entries' colours.
struct CharPalette {
  std::array<PaletteEntry, 256> entry{};
  std::array<Colour, 256> colours{};  // by entry; only this palette's entries are set
};

// The entries a palette holds, from first, count of them.
struct EntryRange {
  PaletteEntry first;
  PaletteEntry count;
  constexpr std::size_t end() const { return std::size_t{first} + count; }
};

// The map's, the running man's and his ground's: ranges of their own, so
// that all three palettes may be in a screen's palette at once.
inline constexpr EntryRange kMapEntries{1, 13};
inline constexpr EntryRange kRunnerEntries{32, 4};
inline constexpr EntryRange kGroundEntries{48, 2};
static_assert(kMapEntries.end() <= kRunnerEntries.first);
static_assert(kRunnerEntries.end() <= kGroundEntries.first);
static_assert(kGroundEntries.end() <= kNoEntry);

// The map's: the sea's waves and graticule blue, the coast sand, each land
// cover its own, borders, cities and names picked out.
const CharPalette& map_palette();

// The map's, dimmed, with the same entries: what it is shown in behind the
// running man.
const CharPalette& map_palette_dimmed();

// The running man's: his near limbs bright, his body a shade deeper, his far
// limbs darker, as a light in front of him would show them.
const CharPalette& runner_palette();

// His ground's: a grey line, its marks lighter.
const CharPalette& ground_palette();

// Puts the palette's colours into the screen's palette.
void palette_install(Screen& screen, const CharPalette& palette);

// Puts into the screen's palette the colours of two palettes with the same
// entries, step of steps of the way from the first to the second.
void palette_install_mix(Screen& screen, const CharPalette& from, const CharPalette& to,
                         std::int32_t step, std::int32_t steps);

// Gives every cell of the columns x rows box at (x, y) that lies on the grid
// the entry of its character; cells off the grid are skipped.
void paint_by_character(Screen& screen, const CharPalette& palette, std::int32_t x, std::int32_t y,
                        std::int32_t columns, std::int32_t rows);

// The colour at hue degrees round the colour wheel (any whole number), at
// the given saturation and value, each in thousandths.
Colour hue_colour(std::int32_t hue, std::int32_t saturation, std::int32_t value);

}  // namespace sumbria
