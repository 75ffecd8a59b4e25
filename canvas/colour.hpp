#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/screen.hpp"

namespace sumbria {

// A colour: 0 for the terminal's own, else 0x01RRGGBB, the red, green and
// blue of the colour meant, which each terminal is given as closely as it
// can show it; with kBold as well, its text is bold where the terminal has
// a bold.
using Colour = std::uint32_t;
inline constexpr Colour kTerminalColour = 0;
inline constexpr Colour kBold = 0x02000000u;

constexpr Colour rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0x01000000u | (red & 0xFFu) << 16 | (green & 0xFFu) << 8 | (blue & 0xFFu);
}

constexpr Colour bold(Colour colour) { return colour | kBold; }

// A cell holds an entry of the screen's palette beside its character, as a
// demo's hardware did: the picture says which entry, the palette which
// colour, and changing an entry recolours every cell that holds it. Entry 0
// is the terminal's own colour, whatever the palette holds there.
using PaletteEntry = std::uint8_t;

// The entry rides in the cell's second byte, so that the frame writer reads
// it with the character. A cell drawn without one holds 0, or kNoEntry for
// a byte of 128 or more, which drawing stores as a negative value; both are
// the terminal's own colour, and no palette uses kNoEntry.
inline constexpr PaletteEntry kNoEntry = 255;
constexpr std::int32_t cell_coloured(std::int32_t cell, PaletteEntry entry) {
  return (cell & 0xFF) | std::int32_t{entry} << 8;
}
constexpr PaletteEntry cell_entry(std::int32_t cell) {
  return static_cast<PaletteEntry>(cell >> 8 & 0xFF);
}

// How many colours a terminal shows: the 8 basic ones, 256 (the basic 16,
// a 6 x 6 x 6 cube and 24 greys), or any red, green and blue.
enum class ColourDepth { basic, indexed, direct };

// How a terminal is told a text colour: its sequence for each colour it
// has (terminfo's setaf, 8 or 256 of them; for direct colour, none is
// needed), the one that puts its own colours back (sgr0), and the one that
// makes text bold (bold; empty where it has none).
struct ColourCodes {
  ColourDepth depth = ColourDepth::basic;
  std::array<std::string, 256> setaf;
  std::string reset;
  std::string bold;
};

// The palette entries of a text block's characters, byte for byte as the
// block holds them (0 for a blank), for a block drawn in colour again and
// again: line i's are entries[starts[i]] up to entries[starts[i + 1]].
struct EntryBlock {
  std::vector<PaletteEntry> entries;
  std::vector<std::size_t> starts;
};

// The entries of the block's characters, each the one given for it.
EntryBlock entry_block_new(const TextBlock& block, const std::array<PaletteEntry, 256>& entries);

// Stores exactly what screen_print_block stores for the block, each cell
// with its entry beside it, so that drawing it colours it too; cells off the
// grid are skipped.
void screen_print_block_coloured(Screen& screen, std::int32_t x, std::int32_t y,
                                 const TextBlock& block, const EntryBlock& entries);

// Like screen_frame, with each cell's colour told to the terminal wherever
// it differs from the text before it, and the terminal's colours put back
// at the end. A blank shows no colour, so it takes none of its own. With
// every sequence taken out, the bytes are screen_frame's; a screen whose
// cells hold no entries gives screen_frame's bytes.
void screen_frame_coloured(const Screen& screen, std::string& frame, std::string_view lead,
                           const ColourCodes& codes);

// The index in the terminal's 256 colours, or in its 8, nearest to colour.
std::uint8_t nearest_indexed(Colour colour);
std::uint8_t nearest_basic(Colour colour);

}  // namespace sumbria
