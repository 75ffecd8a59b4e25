#include "canvas/colour.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The frame writer takes in up to kBatch cells of a row at a time, and
// copies bytes kStep at a time: a fixed-size move is a few instructions
// where a copy of any length is a call. It may write up to 2 * kStep bytes
// past the end of what it copies, which the next copy or the frame's final
// size overwrites.
constexpr std::size_t kBatch = 256;
constexpr std::size_t kStep = 16;
// How much more than it needs the frame grows by, so that it grows a few
// times a frame at most.
constexpr std::size_t kGrowth = 1024;

// Stores count characters, each with its entry beside it: a loop of a
// fixed shape over arrays that do not overlap, which compilers make vector
// code of.
void colour_line(const char* __restrict text, const PaletteEntry* __restrict entries,
                 std::size_t count, std::int32_t* __restrict cells) {
  for (std::size_t i = 0; i < count; ++i) {
    cells[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) |
               static_cast<std::int32_t>(entries[i]) << 8;
  }
}

// Puts the characters of count cells into text, and into changes the
// places where the colour changes: a cell that shows (a blank shows no
// colour, so it goes out in whatever colour the text before it is) in
// another entry than the last one that did, which is `last` and becomes
// that of the last cell here that shows. Returns how many changes there
// are. Done without a branch a cell, as blanks and text come in no order a
// processor could guess, and on x86 sixteen cells a step.
std::size_t find_changes(const std::int32_t* cells, std::size_t count, std::uint32_t& last,
                         char* text, std::uint16_t* changes) {
  std::size_t found = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i blank = _mm_set1_epi8(' ');
  for (; k + 16 <= count; k += 16) {
    // The characters and the entries of the sixteen cells, a byte each.
    __m128i quarter[4];
    __m128i entry[4];
    for (int q = 0; q < 4; ++q) {
      const __m128i cell = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + k + 4 * q));
      quarter[q] = _mm_and_si128(cell, low);
      entry[q] = _mm_and_si128(_mm_srli_epi32(cell, 8), low);
    }
    const __m128i characters = _mm_packus_epi16(_mm_packs_epi32(quarter[0], quarter[1]),
                                                _mm_packs_epi32(quarter[2], quarter[3]));
    const __m128i entries =
        _mm_packus_epi16(_mm_packs_epi32(entry[0], entry[1]), _mm_packs_epi32(entry[2], entry[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + k), characters);
    const __m128i shows = _mm_andnot_si128(_mm_cmpeq_epi8(characters, blank), _mm_set1_epi8(-1));
    // Each cell's entry carried forward over the blanks after it, in four
    // doubling steps: `seen` marks the cells with one at or before them.
    __m128i carried = _mm_and_si128(entries, shows);
    __m128i seen = shows;
#define SUMBRIA_CARRY(step)                                                      \
  carried = _mm_or_si128(_mm_and_si128(seen, carried),                           \
                         _mm_andnot_si128(seen, _mm_slli_si128(carried, step))); \
  seen = _mm_or_si128(seen, _mm_slli_si128(seen, step))
    SUMBRIA_CARRY(1);
    SUMBRIA_CARRY(2);
    SUMBRIA_CARRY(4);
    SUMBRIA_CARRY(8);
#undef SUMBRIA_CARRY
    // What each cell follows: the cell before it carries, or else `last`.
    const __m128i before_seen = _mm_slli_si128(seen, 1);
    const __m128i before =
        _mm_or_si128(_mm_and_si128(before_seen, _mm_slli_si128(carried, 1)),
                     _mm_andnot_si128(before_seen, _mm_set1_epi8(static_cast<char>(last))));
    auto differs = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(entries, before), shows)));
    for (; differs != 0; differs &= differs - 1) {
      changes[found++] =
          static_cast<std::uint16_t>(k + static_cast<std::size_t>(__builtin_ctz(differs)));
    }
    if ((_mm_movemask_epi8(seen) & 0x8000) != 0) {
      last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(carried, 15))) & 0xFFu;
    }
  }
#endif
  for (; k < count; ++k) {
    const std::int32_t cell = cells[k];
    const std::uint32_t own = cell_entry(cell);
    const auto shows = static_cast<std::uint32_t>((cell & 0xFF) != ' ');
    const auto differs = static_cast<std::uint32_t>(own != last);
    text[k] = static_cast<char>(cell & 0xFF);
    changes[found] = static_cast<std::uint16_t>(k);
    found += shows & differs;
    last ^= (own ^ last) & (0u - shows);
  }
  return found;
}

void copy_steps(char* __restrict to, const char* __restrict from, std::size_t count) {
  // Most stretches between two colours are short: two steps without a
  // loop, whose end a processor would guess wrong as often as right.
  std::memcpy(to, from, kStep);
  std::memcpy(to + kStep, from + kStep, kStep);
  for (std::size_t i = 2 * kStep; i < count; i += kStep) {
    std::memcpy(to + i, from + i, kStep);
  }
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
  // An entry's key, and the sequence that gives its colour, held in the
  // entry's own few bytes so that it is copied in one fixed step. 0 for the
  // terminal's own colour; else one more than the terminal's index for it,
  // or the colour itself where any colour is shown as it is; with kBold as
  // well where the text is bold and the terminal can say so.
  // Left as they are until an entry is first shown: a frame shows a few of
  // the 256, and setting them all would cost more than the frame's text.
  struct Code {
    std::uint32_t key;
    std::uint32_t size;  // of the colour's sequence; kLong when it is not held here
    std::array<char, 40> bytes;
  };
  static constexpr std::uint32_t kLong = ~0u;

  CodeBook(const ColourCodes& codes, const std::array<Colour, 256>& palette)
      : codes_(codes), palette_(palette) {}

  const Code& code(PaletteEntry entry) {
    Code& code = codes_by_entry_[entry];
    if (!known_[entry]) {
      known_[entry] = true;
      code.size = 0;
      const Colour colour = entry == 0 || entry == kNoEntry ? kTerminalColour : palette_[entry];
      const Colour shade = colour & ~kBold;
      code.key = shade == kTerminalColour || codes_.depth == ColourDepth::direct
                     ? shade
                     : 1u + (codes_.depth == ColourDepth::indexed ? nearest_indexed(shade)
                                                                  : nearest_basic(shade));
      if (code.key == 0) {
        return code;  // no colour to give: only a reset, which write() adds
      }
      if ((colour & kBold) != 0 && !codes_.bold.empty()) {
        code.key |= kBold;
      }
      char* at = code.bytes.data();
      if (codes_.depth != ColourDepth::direct) {
        const std::string& setaf = codes_.setaf[(code.key & ~kBold) - 1];
        if (setaf.size() > code.bytes.size()) {
          code.size = kLong;
          return code;
        }
        at = std::copy(setaf.begin(), setaf.end(), at);
      } else {
        constexpr std::string_view kStart = "\x1b[38;2;";
        at = std::copy(kStart.begin(), kStart.end(), at);
        for (const std::uint32_t part : {red(shade), green(shade), blue(shade)}) {
          at = std::to_chars(at, at + 3, part).ptr;
          *at++ = ';';
        }
        at[-1] = 'm';
      }
      code.size = static_cast<std::uint32_t>(at - code.bytes.data());
    }
    return code;
  }

  // How many bytes write() may write for `to`.
  std::size_t room(const Code& to) const {
    return codes_.reset.size() + codes_.bold.size() +
           (to.size == kLong ? codes_.setaf[(to.key & ~kBold) - 1].size() : to.bytes.size());
  }

  // Writes at `at` the sequences that take the terminal from showing text
  // as the key `from` says to showing it as `to` says, and returns where
  // they end. Only sgr0 ends bold, and it puts the colour back too.
  char* write(char* at, std::uint32_t from, const Code& to) const {
    if (((from | to.key) & kBold) == 0 && to.key != 0 && to.size != kLong) {
      // From one colour to another, as nearly every change is.
      std::memcpy(at, to.bytes.data(), to.bytes.size());
      return at + to.size;
    }
    const auto put = [&at](std::string_view bytes) {
      at = std::copy(bytes.begin(), bytes.end(), at);
    };
    const bool reset = to.key == 0 || ((from & kBold) != 0 && (to.key & kBold) == 0);
    if (reset) {
      put(codes_.reset);
    }
    if ((to.key & kBold) != 0 && (reset || (from & kBold) == 0)) {
      put(codes_.bold);
    }
    if (to.key == 0) {
      return at;
    }
    if (to.size == kLong) {
      put(codes_.setaf[(to.key & ~kBold) - 1]);
    } else {
      put(std::string_view(to.bytes.data(), to.size));
    }
    return at;
  }

 private:
  const ColourCodes& codes_;
  const std::array<Colour, 256>& palette_;
  std::array<Code, 256> codes_by_entry_;  // see Code
  std::array<bool, 256> known_{};
};

}  // namespace

EntryBlock entry_block_new(const TextBlock& block, const std::array<PaletteEntry, 256>& entries) {
  EntryBlock made;
  made.starts.push_back(0);
  for (const std::string_view line : block.lines) {
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      made.entries.push_back(byte == ' ' ? PaletteEntry{0} : entries[byte]);
    }
    made.starts.push_back(made.entries.size());
  }
  return made;
}

void screen_print_block_coloured(Screen& screen, std::int32_t x, std::int32_t y,
                                 const TextBlock& block, const EntryBlock& entries) {
  const std::int64_t count = static_cast<std::int64_t>(block.lines.size());
  const std::int64_t top = std::max<std::int64_t>(0, -std::int64_t{y});
  const std::int64_t bottom = std::min<std::int64_t>(count, std::int64_t{screen.rows} - y);
  for (std::int64_t i = top; i < bottom; ++i) {
    const std::string_view line = block.lines[static_cast<std::size_t>(i)];
    const PaletteEntry* const own =
        entries.entries.data() + entries.starts[static_cast<std::size_t>(i)];
    const std::int64_t first = std::max<std::int64_t>(0, -std::int64_t{x});
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(line.size()),
                                                     std::int64_t{screen.columns} - x);
    if (first < last) {
      const auto from = static_cast<std::size_t>(first);
      colour_line(line.data() + from, own + from, static_cast<std::size_t>(last - first),
                  screen.cells.data() + ((y + i) * std::int64_t{screen.columns} + x + first));
    }
  }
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
  if (screen.cells.empty()) {
    screen_frame(screen, frame, lead);
    return;
  }
  const std::size_t columns = static_cast<std::size_t>(screen.columns);
  const std::size_t rows = static_cast<std::size_t>(screen.rows);
  const std::size_t shown = columns - 1;
  const std::int32_t* const cells = screen.cells.data();
  CodeBook book(codes, screen.palette);
  // The bytes go straight into the frame, which grows as they need it and
  // is cut to what they came to at the end; it keeps its allocation from
  // frame to frame, so growing costs only the fill of the few bytes added,
  // where appending piece by piece costs a check and a copy a piece. `left`
  // is at least what is still to come of the characters, the newlines and
  // the last reset, and room for the copying to run past them.
  std::size_t used = 0;
  std::size_t left = lead.size() + rows * columns + codes.reset.size() + 2 * kStep;
  const auto room = [&frame, &used, &left](std::size_t more) {
    if (frame.size() < used + left + more) {
      frame.resize(used + left + more + kGrowth);
    }
    return frame.data();
  };
  char* bytes = room(0);
  used = static_cast<std::size_t>(std::copy(lead.begin(), lead.end(), bytes) - bytes);
  std::uint32_t current = 0;  // the key of what the terminal shows text in now
  std::uint32_t last = 0;     // the entry of the last cell that was not blank
  std::array<char, kBatch + 2 * kStep> text;
  std::fill(text.begin() + kBatch, text.end(), ' ');
  std::array<std::uint16_t, kBatch + 1> changes;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::int32_t* const row = cells + y * columns;
    for (std::size_t first = 0; first < shown; first += kBatch) {
      const std::int32_t* const batch = row + first;
      const std::size_t count = std::min(kBatch, shown - first);
      const std::size_t found = find_changes(batch, count, last, text.data(), changes.data());
      std::size_t from = 0;
      for (std::size_t i = 0; i < found; ++i) {
        const std::size_t at = changes[i];
        copy_steps(bytes + used, text.data() + from, at - from);
        used += at - from;
        from = at;
        const CodeBook::Code& code = book.code(cell_entry(batch[at]));
        if (code.key != current) {
          bytes = room(book.room(code));
          used = static_cast<std::size_t>(book.write(bytes + used, current, code) - bytes);
          current = code.key;
        }
      }
      copy_steps(bytes + used, text.data() + from, count - from);
      used += count - from;
    }
    left -= columns;
    bytes[used++] = '\n';
  }
  --used;  // the last row is followed by no newline
  if (current != 0) {
    used = static_cast<std::size_t>(
        std::copy(codes.reset.begin(), codes.reset.end(), bytes + used) - bytes);
  }
  frame.resize(used);
}

}  // namespace sumbria
