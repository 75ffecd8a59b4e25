#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canvas/screen.hpp"
#include "effects/scroll.hpp"
#include "effects/stars.hpp"
#include "scenes/pacing.hpp"

namespace sumbria {

// The group's mark: 5 rows of 19 columns, each letter four columns wide with a
// blank column between letters. The trailing blanks belong to it, so the
// block is a full rectangle that hides the stars behind it.
inline constexpr std::string_view LOGO =
    "ZZZZ  OO  L    TTTT\n"
    "  Z  O  O L     TT \n"
    " Z   O  O L     TT \n"
    "Z    O  O L     TT \n"
    "ZZZZ  OO  LLLL  TT \n";

// What the message says, in order.
inline constexpr std::array<std::string_view, 9> kScrollMessageSegments = {
    "ZOLT#6001 demo \"Sumbria\"",
    "Date: 20090101",
    "This intro shows how to write a useful, portable program that draws moving graphics on a "
    "plain terminal, like a movie. It is written in an object style and uses only the standard "
    "capabilities of the terminal: no screen-handling library and no graphics library of any "
    "kind.",
    "We hope you enjoy!!!",
    "Press Ctrl-C to leave the intro.",
    "Visit us at zolt.example.org",
    "Greetings to textmode.example.org, asciiworks.example.net, the crews of "
    "demoparty.example.com and Penguinix Linux!",
    "Universal Declaration of Human Rrights, 1948-12-10, United Nations of Earth: Article 1. All "
    "human beings are born free and equal in dignity and rights. They are endowed with reason and "
    "conscience and should act towards one another in a spirit of brotherhood.",
    "Sumbria is (c) 2009, ZOLT. It is free software under the MIT licence: you may use, copy, "
    "change and share it as you like, keeping this notice with it.",
};

// The message enters from the right on an empty row, and its segments are
// spaced so that one has left before the next arrives.
inline constexpr std::size_t kMessageLead = 100;
inline constexpr std::size_t kSegmentGap = 21;
inline constexpr std::size_t kMessageTail = 101;
inline constexpr std::size_t kScrollMessageLength = 1281;

namespace detail {

constexpr std::array<char, kScrollMessageLength + 1> lay_out_scroll_message() {
  std::array<char, kScrollMessageLength + 1> text{};
  std::size_t at = 0;
  const auto spaces = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      text[at++] = ' ';
    }
  };
  spaces(kMessageLead);
  for (std::size_t i = 0; i < kScrollMessageSegments.size(); ++i) {
    for (const char c : kScrollMessageSegments[i]) {
      text[at++] = c;
    }
    spaces(i + 1 < kScrollMessageSegments.size() ? kSegmentGap : kMessageTail);
  }
  // Evaluated while compiling, so a message of any other length does not compile.
  if (at != kScrollMessageLength) {
    throw "the scroll message must be exactly 1281 characters long";
  }
  return text;
}

inline constexpr auto kScrollMessageText = lay_out_scroll_message();

}  // namespace detail

// The one line that scrolls along the title scene, without newlines.
inline constexpr std::string_view SCROLL_MESSAGE{detail::kScrollMessageText.data(),
                                                 kScrollMessageLength};

// The endless last scene: the mark swings from side to side over a star
// field, with the message scrolling along a row three quarters down.
struct TitleScene {
  Starfield stars;
  Scroll scroll;
  std::int32_t logo_origin_column = 0;
  std::int32_t logo_row = 0;
  std::int32_t swing_amplitude = 0;
  std::int32_t swing_phase = 0;  // wave table index
  std::int64_t scene_tick = 0;
};

// Sets the scene up for the screen: 256 stars spawned at its centre (after
// the 10 that a new field spawns first) and the message on current_screen.
TitleScene title_new(const Screen& screen, Random& random);

// Places everything that depends on the screen's size as a scene begun at
// that size would: the star field's bounds, the message's row, the mark's
// origin, row and swing. The stars, the swing's phase and the message's
// offset go on from where they are.
void title_layout(TitleScene& scene, const Screen& screen);

// The column the mark's left edge is drawn at, where its swing has it now.
std::int32_t logo_column(const TitleScene& scene);

// Clears the screen, then draws the stars, the mark over them and the
// message over both; with a halo, no star in the cells right around the
// mark either, which sets the mark apart where colour makes the two alike.
void title_draw(const TitleScene& scene, Screen& screen, bool halo = false);

// Colours the scene as drawn: copper bars rolling down the mark, in bold,
// the stars brighter the further they have flown, and a wave of colour
// travelling along the message.
void title_paint(const TitleScene& scene, Screen& screen);

// Moves the mark along its swing and, after every odd tick, the message one
// step on.
void title_advance(TitleScene& scene);

// Runs the scene until pacing says stop, which the real intro never does,
// laying it out again whenever the screen takes a new size; the stars go on
// drawing from random.
void run_title(Screen& screen, Pacing& pacing, Random& random);

}  // namespace sumbria
