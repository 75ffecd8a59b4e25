#include "canvas/colour.hpp"

#include <algorithm>
#include <charconv>

namespace sumbria {
namespace {

std::uint32_t red(Colour colour) { return colour >> 16 & 0xFFu; }
std::uint32_t green(Colour colour) { return colour >> 8 & 0xFFu; }
std::uint32_t blue(Colour colour) { return colour & 0xFFu; }

std::uint32_t distance(std::uint32_t r, std::uint32_t g, std::uint32_t b, Colour colour) {
  const auto square = [](std::uint32_t one, std::uint32_t other) {
    const std::int64_t d = static_cast<std::int64_t>(one) - static_cast<std::int64_t>(other);
    return static_cast<std::uint32_t>(d * d);
  };
  return square(r, red(colour)) + square(g, green(colour)) + square(b, blue(colour));
}

// The levels of the 256-colour cube's six steps, as xterm shows them.
constexpr std::uint32_t kCubeLevels[] = {0, 95, 135, 175, 215, 255};

std::uint32_t nearest_level(std::uint32_t value) {
  std::uint32_t best = 0;
  for (std::uint32_t i = 1; i < 6; ++i) {
    const auto gap = [value](std::uint32_t level) {
      return level > value ? level - value : value - level;
    };
    if (gap(kCubeLevels[i]) < gap(kCubeLevels[best])) {
      best = i;
    }
  }
  return best;
}

// What the terminal is told for each palette entry of a frame, worked out
// the first time the frame shows the entry: finding the nearest colour a
// terminal shows costs more than looking it up. Entries are told apart by a
// key: the same key, the same sequence, so that two colours the terminal
// shows alike need none between them.
class CodeBook {
 public:
  CodeBook(const ColourCodes& codes, const std::array<Colour, 256>& palette)
      : codes_(codes), palette_(palette) {}

  // 0 for the terminal's own colour; else one more than the terminal's
  // index for it, or the colour itself where any colour is shown as it is.
  std::uint32_t key(PaletteEntry entry) {
    if (!known_[entry]) {
      const Colour colour = entry == 0 ? kTerminalColour : palette_[entry];
      keys_[entry] = colour == kTerminalColour || codes_.depth == ColourDepth::direct
                         ? colour
                         : 1u + (codes_.depth == ColourDepth::indexed ? nearest_indexed(colour)
                                                                      : nearest_basic(colour));
      known_[entry] = true;
    }
    return keys_[entry];
  }

  void append(std::string& frame, std::uint32_t key) const {
    if (key == 0) {
      frame += codes_.reset;
    } else if (codes_.depth != ColourDepth::direct) {
      frame += codes_.setaf[key - 1];
    } else {
      char text[24] = "\x1b[38;2;";
      char* at = text + 7;
      for (const std::uint32_t part : {red(key), green(key), blue(key)}) {
        at = std::to_chars(at, text + sizeof text, part).ptr;
        *at++ = ';';
      }
      at[-1] = 'm';
      frame.append(text, at);
    }
  }

 private:
  const ColourCodes& codes_;
  const std::array<Colour, 256>& palette_;
  std::array<std::uint32_t, 256> keys_{};
  std::array<bool, 256> known_{};
};

}  // namespace

std::span<PaletteEntry> screen_colours(Screen& screen) {
  if (screen.colours.size() != screen.cells.size()) {
    screen.colours.assign(screen.cells.size(), 0);
  }
  return screen.colours;
}

std::uint8_t nearest_indexed(Colour colour) {
  const std::uint32_t r = nearest_level(red(colour));
  const std::uint32_t g = nearest_level(green(colour));
  const std::uint32_t b = nearest_level(blue(colour));
  const auto cube = static_cast<std::uint8_t>(16 + 36 * r + 6 * g + b);
  // The grey ramp, 8 to 238 in steps of 10, is finer for the colours near it.
  const std::uint32_t mean = (red(colour) + green(colour) + blue(colour)) / 3;
  const std::uint32_t step = mean < 8 ? 0 : std::min<std::uint32_t>((mean - 8 + 5) / 10, 23);
  const std::uint32_t grey = 8 + 10 * step;
  const Colour cube_colour = rgb(kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]);
  const std::uint32_t cube_gap =
      distance(red(cube_colour), green(cube_colour), blue(cube_colour), colour);
  return distance(grey, grey, grey, colour) < cube_gap ? static_cast<std::uint8_t>(232 + step)
                                                       : cube;
}

std::uint8_t nearest_basic(Colour colour) {
  // Eight colours are too few to be near in red, green and blue: a colour
  // goes by its hue, and a grey (black too, which on a dark terminal would
  // hide what is drawn in it) is white.
  const std::int32_t r = static_cast<std::int32_t>(red(colour));
  const std::int32_t g = static_cast<std::int32_t>(green(colour));
  const std::int32_t b = static_cast<std::int32_t>(blue(colour));
  const std::int32_t most = std::max({r, g, b});
  const std::int32_t span = most - std::min({r, g, b});
  if (span < 48) {
    return 7;
  }
  std::int32_t hue = 0;  // degrees
  if (most == r) {
    hue = 60 * (g - b) / span;
  } else if (most == g) {
    hue = 120 + 60 * (b - r) / span;
  } else {
    hue = 240 + 60 * (r - g) / span;
  }
  // Red, yellow, green, cyan, blue and magenta, every 60 degrees.
  constexpr std::uint8_t kByHue[] = {1, 3, 2, 6, 4, 5};
  return kByHue[((hue + 360 + 30) / 60) % 6];
}

void screen_frame_coloured(const Screen& screen, std::string& frame, std::string_view lead,
                           const ColourCodes& codes) {
  if (screen.colours.size() != screen.cells.size() || screen.cells.empty()) {
    screen_frame(screen, frame, lead);
    return;
  }
  frame.assign(lead);
  const std::size_t columns = static_cast<std::size_t>(screen.columns);
  const std::size_t rows = static_cast<std::size_t>(screen.rows);
  const std::size_t shown = columns - 1;
  const PaletteEntry* const colours = screen.colours.data();
  const std::int32_t* const cells = screen.cells.data();
  CodeBook book(codes, screen.palette);
  std::uint32_t current = 0;  // the key of what the terminal shows text in now
  const auto copy = [&frame, cells](std::size_t from, std::size_t to) {
    const std::size_t at = frame.size();
    frame.resize(at + (to - from));
    char* const bytes = frame.data() + at;
    for (std::size_t i = from; i < to; ++i) {
      bytes[i - from] = static_cast<char>(cells[i] & 0xFF);
    }
  };
  PaletteEntry last = 0;  // the entry of the last cell that was not blank
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t row = y * columns;
    // The cells go out in spans between the sequences. A blank shows no
    // colour, so it goes out in whatever colour the text before it is.
    std::size_t span = row;
    for (std::size_t at = row; at < row + shown; ++at) {
      if (colours[at] == last || cells[at] == ' ') {
        continue;
      }
      last = colours[at];
      const std::uint32_t key = book.key(last);
      if (key != current) {
        copy(span, at);
        span = at;
        book.append(frame, key);
        current = key;
      }
    }
    copy(span, row + shown);
    if (y + 1 < rows) {
      frame += '\n';
    }
  }
  if (current != 0) {
    frame += codes.reset;
  }
}

}  // namespace sumbria
