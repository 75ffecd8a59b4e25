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

// The sequence for each colour of a frame, worked out once for the frame: a
// frame has few colours, and finding the nearest a terminal shows costs more
// than looking it up.
class CodeBook {
 public:
  explicit CodeBook(const ColourCodes& codes) : codes_(codes) {}

  // The sequence that tells the terminal colour.
  std::string_view code(Colour colour) {
    if (colour == kTerminalColour) {
      return codes_.reset;
    }
    if (codes_.depth == ColourDepth::direct) {
      return direct(colour);
    }
    // Open addressing on the colour's bits; a full book just looks up anew.
    std::size_t slot = (colour * 2654435761u) >> 26 & (kSlots - 1);
    for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
      if (colours_[slot] == colour) {
        return codes_.setaf[indexes_[slot]];
      }
      if (colours_[slot] == kTerminalColour) {
        colours_[slot] = colour;
        indexes_[slot] = nearest(colour);
        return codes_.setaf[indexes_[slot]];
      }
    }
    return codes_.setaf[nearest(colour)];
  }

 private:
  std::uint8_t nearest(Colour colour) const {
    return codes_.depth == ColourDepth::indexed ? nearest_indexed(colour) : nearest_basic(colour);
  }

  std::string_view direct(Colour colour) {
    char* at = direct_ + 7;
    for (const std::uint32_t part : {red(colour), green(colour), blue(colour)}) {
      at = std::to_chars(at, direct_ + sizeof direct_, part).ptr;
      *at++ = ';';
    }
    at[-1] = 'm';
    return {direct_, static_cast<std::size_t>(at - direct_)};
  }

  static constexpr std::size_t kSlots = 64;
  const ColourCodes& codes_;
  std::array<Colour, kSlots> colours_{};
  std::array<std::uint8_t, kSlots> indexes_{};
  char direct_[24] = "\x1b[38;2;";
};

}  // namespace

std::span<Colour> screen_colours(Screen& screen) {
  if (screen.colours.size() != screen.cells.size()) {
    screen.colours.assign(screen.cells.size(), kTerminalColour);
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
  const Colour* const colours = screen.colours.data();
  const std::int32_t* const cells = screen.cells.data();
  CodeBook book(codes);
  // What the terminal shows text in now, as the sequence that set it: two
  // colours the terminal shows alike need no sequence between them.
  std::string current = codes.reset;
  const auto copy = [&frame, cells](std::size_t from, std::size_t to) {
    const std::size_t at = frame.size();
    frame.resize(at + (to - from));
    char* const bytes = frame.data() + at;
    for (std::size_t i = from; i < to; ++i) {
      bytes[i - from] = static_cast<char>(cells[i] & 0xFF);
    }
  };
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t row = y * columns;
    // The cells go out in spans between the sequences. A blank shows no
    // colour, so it goes out in whatever colour the text before it is.
    std::size_t span = row;
    for (std::size_t at = row; at < row + shown; ++at) {
      if (cells[at] == ' ' || (at > span && colours[at] == colours[at - 1] && cells[at - 1] != ' ')) {
        continue;
      }
      const std::string_view code = book.code(colours[at]);
      if (code != current) {
        copy(span, at);
        span = at;
        frame += code;
        current = code;
      }
    }
    copy(span, row + shown);
    if (y + 1 < rows) {
      frame += '\n';
    }
  }
  if (current != codes.reset) {
    frame += codes.reset;
  }
}

}  // namespace sumbria
