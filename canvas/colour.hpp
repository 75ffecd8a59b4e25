#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "canvas/screen.hpp"

namespace sumbria {

// A colour: 0 for the terminal's own, else 0x01RRGGBB, the red, green and
// blue of the colour meant, which each terminal is given as closely as it
// can show it.
using Colour = std::uint32_t;
inline constexpr Colour kTerminalColour = 0;

constexpr Colour rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0x01000000u | (red & 0xFFu) << 16 | (green & 0xFFu) << 8 | (blue & 0xFFu);
}

// A cell holds an entry of the screen's palette, as a demo's hardware did:
// the picture says which entry, the palette which colour, and changing an
// entry recolours every cell that holds it. Entry 0 is the terminal's own
// colour, whatever the palette holds there.
using PaletteEntry = std::uint8_t;

// How many colours a terminal shows: the 8 basic ones, 256 (the basic 16,
// a 6 x 6 x 6 cube and 24 greys), or any red, green and blue.
enum class ColourDepth { basic, indexed, direct };

// How a terminal is told a text colour: its sequence for each colour it
// has (terminfo's setaf, 8 or 256 of them; for direct colour, none is
// needed) and the one that puts its own colours back (sgr0).
struct ColourCodes {
  ColourDepth depth = ColourDepth::basic;
  std::array<std::string, 256> setaf;
  std::string reset;
};

// The screen's palette entries, one a cell as cells are laid out, made the
// size of the grid (every cell entry 0) the first time after a resize.
std::span<PaletteEntry> screen_colours(Screen& screen);

// Like screen_frame, with each cell's colour told to the terminal wherever
// it differs from the text before it, and the terminal's colours put back
// at the end. A blank shows no colour, so it takes none of its own. With
// every sequence taken out, the bytes are screen_frame's. A screen without
// colours gives screen_frame's bytes.
void screen_frame_coloured(const Screen& screen, std::string& frame, std::string_view lead,
                           const ColourCodes& codes);

// The index in the terminal's 256 colours, or in its 8, nearest to colour.
std::uint8_t nearest_indexed(Colour colour);
std::uint8_t nearest_basic(Colour colour);

}  // namespace sumbria
