#pragma once

#include <string>

namespace sumbria {

// What the intro writes before its questions, and its two menus with their
// prompts, byte for byte.
inline const std::string kBanner =
    "\x1b[35mZOLT6000 Movie Intro.\nby ZOLT, released 2009-01-01\x1b[0m\n\n"
    "\x1b[32mTo end intro press Ctrl-c.\x1b[0m\n\n";
inline const std::string kPlainBanner =
    "ZOLT6000 Movie Intro.\nby ZOLT, released 2009-01-01\n\nTo end intro press Ctrl-c.\n\n";
inline const std::string kScreenMenu =
    "\nSelect your screen:\n"
    "[1] 80x25 Linux, MS-DOS\n"
    "[2] 80x50 little font\n"
    "[3] 80x24 xterm, rxvt\n"
    "[4] 40x24 low res\n"
    "[5] other resolution\n"
    "?";
inline const std::string kRateMenu =
    "Select frames per second:\n"
    "[1] 10 fps\n"
    "[2] 20 fps\n"
    "[3] 25 fps\n"
    "[4] 50 fps\n"
    "[5] other fps\n"
    "?";

// The sentence for input that ends before the questions are answered.
inline const std::string kInputEndedText =
    "standard input ended before the screen and the frame rate were chosen; answer the "
    "questions, or give them with --size and --fps.";

}  // namespace sumbria
