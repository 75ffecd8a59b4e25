#pragma once

#include <cstdint>
#include <cstdio>

#include "canvas/screen.hpp"
#include "common/limits.hpp"

namespace sumbria {

// Why the intro ends when input ends before the questions are answered.
inline constexpr const char* kInputEnded =
    "standard input ended before the screen and the frame rate were chosen; answer the "
    "questions, or give them with --size and --fps.";

// The streams of the start-up dialogue. Everything written to out is flushed
// before each read, so a prompt is seen before the program waits for input.
struct Dialogue {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
};

// How the start banner looks: in its two colours, or the same text without
// them, for those who ask for no colour.
enum class BannerLook { coloured, plain };

void write_banner(std::FILE* out, BannerLook look);

// Asks for the screen size until an answer is valid: one of four presets, or
// a custom width and height of 1 to kMaxColumns and 1 to kMaxRows.
// Throws IntroError when input ends or fails first.
ScreenSize ask_screen(Dialogue& dialogue);

// Asks for the frame rate until an answer is valid: one of four presets, or a
// custom rate of 1 to kMaxFramesPerSecond. Throws IntroError when input ends or
// fails first.
std::int32_t ask_rate(Dialogue& dialogue);

// Reads one line and returns the decimal number at its start: 0 when it
// starts with anything but a digit (a blank or a sign too), and limit + 1 for
// any number above limit, so that a long run of digits cannot overflow. The
// rest of the line is discarded. Throws IntroError when input has ended or
// fails.
std::int32_t ask_number(Dialogue& dialogue, std::int32_t limit);

}  // namespace sumbria
