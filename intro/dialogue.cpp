#include "intro/dialogue.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/failure.hpp"

namespace sumbria {
namespace {

// Magenta, then green; each part of the banner goes out in one write.
constexpr const char* kBannerTitle =
    "\x1b[35mZOLT6000 Movie Intro.\nby ZOLT, released 2009-01-01\x1b[0m\n\n";
constexpr const char* kBannerHint = "\x1b[32mTo end intro press Ctrl-c.\x1b[0m\n\n";
constexpr const char* kPlainTitle = "ZOLT6000 Movie Intro.\nby ZOLT, released 2009-01-01\n\n";
constexpr const char* kPlainHint = "To end intro press Ctrl-c.\n\n";

struct ScreenPreset {
  int choice;
  ScreenSize size;
  const char* line;
};
constexpr ScreenPreset kScreenPresets[] = {
    {'1', {80, 25}, "[1] 80x25 Linux, MS-DOS\n"},
    {'2', {80, 50}, "[2] 80x50 little font\n"},
    {'3', {80, 24}, "[3] 80x24 xterm, rxvt\n"},
    {'4', {40, 24}, "[4] 40x24 low res\n"},
};
constexpr const char* kOtherScreen = "[5] other resolution\n";

struct RatePreset {
  int choice;
  std::int32_t frames_per_second;
  const char* line;
};
constexpr RatePreset kRatePresets[] = {
    {'1', 10, "[1] 10 fps\n"},
    {'2', 20, "[2] 20 fps\n"},
    {'3', 25, "[3] 25 fps\n"},
    {'4', 50, "[4] 50 fps\n"},
};
constexpr const char* kOtherRate = "[5] other fps\n";

constexpr int kOther = '5';

void write(Dialogue& dialogue, const char* text) { std::fputs(text, dialogue.out); }

// Reads the first character of an answer, once the prompt is out. Input that
// has ended, or cannot be read at all, cannot answer any more questions.
int first_char(Dialogue& dialogue) {
  std::fflush(dialogue.out);
  const int c = std::getc(dialogue.in);
  if (c == EOF) {
    const int error = std::ferror(dialogue.in) ? errno : 0;
    // The prompt is still waiting on its line; the sentence starts a new one.
    std::fputc('\n', dialogue.out);
    std::fflush(dialogue.out);
    if (error != 0) {
      throw IntroError(std::string("cannot read standard input: ") + std::strerror(error) + ".");
    }
    throw IntroError(kInputEnded);
  }
  return c;
}

// Reads past the end of the line that c belongs to. The end of input ends a
// last line that has no newline.
void discard_line(Dialogue& dialogue, int c) {
  while (c != '\n' && c != EOF) {
    c = std::getc(dialogue.in);
  }
}

// Prompts with "?" and returns the first character of the answer's line.
int read_choice(Dialogue& dialogue) {
  write(dialogue, "?");
  const int choice = first_char(dialogue);
  discard_line(dialogue, choice);
  return choice;
}

// Asks question until the answer is a number from 1 to limit, writing wrong
// after each other answer.
std::int32_t ask_custom(Dialogue& dialogue, const char* question, const char* wrong,
                        std::int32_t limit) {
  for (;;) {
    write(dialogue, question);
    const std::int32_t value = ask_number(dialogue, limit);
    if (value > 0 && value <= limit) {
      return value;
    }
    write(dialogue, wrong);
  }
}

// Shows a menu of presets and a last line for an answer of one's own until
// the choice is one of them: the chosen preset, or null for the last line.
template <typename Preset, std::size_t kCount>
const Preset* ask_menu(Dialogue& dialogue, const char* title, const Preset (&presets)[kCount],
                       const char* other) {
  for (;;) {
    write(dialogue, title);
    for (const Preset& preset : presets) {
      write(dialogue, preset.line);
    }
    write(dialogue, other);
    const int choice = read_choice(dialogue);
    for (const Preset& preset : presets) {
      if (choice == preset.choice) {
        return &preset;
      }
    }
    if (choice == kOther) {
      return nullptr;
    }
  }
}

}  // namespace

void write_banner(std::FILE* out, BannerLook look) {
  const bool coloured = look == BannerLook::coloured;
  std::fputs(coloured ? kBannerTitle : kPlainTitle, out);
  std::fputs(coloured ? kBannerHint : kPlainHint, out);
}

ScreenSize ask_screen(Dialogue& dialogue) {
  if (const ScreenPreset* preset =
          ask_menu(dialogue, "\nSelect your screen:\n", kScreenPresets, kOtherScreen)) {
    return preset->size;
  }
  ScreenSize size;
  size.columns = ask_custom(dialogue, "Width (columns) ?", "Wrong width.\n", kMaxColumns);
  size.rows = ask_custom(dialogue, "Height (lines) ?", "Wrong height.\n", kMaxRows);
  return size;
}

std::int32_t ask_rate(Dialogue& dialogue) {
  if (const RatePreset* preset =
          ask_menu(dialogue, "Select frames per second:\n", kRatePresets, kOtherRate)) {
    return preset->frames_per_second;
  }
  return ask_custom(dialogue, "Frames per second (fps) ?", "Wrong fps.\n", kMaxFramesPerSecond);
}

std::int32_t ask_number(Dialogue& dialogue, std::int32_t limit) {
  const std::int64_t past_limit = std::int64_t{limit} + 1;
  std::int64_t value = 0;
  int c = first_char(dialogue);
  for (; c >= '0' && c <= '9'; c = std::getc(dialogue.in)) {
    value = std::min(value * 10 + (c - '0'), past_limit);
  }
  discard_line(dialogue, c);
  return static_cast<std::int32_t>(value);
}

}  // namespace sumbria
