#pragma once

#include "canvas/screen.hpp"

namespace sumbria {

// A pseudo-terminal pair whose window size the test sets, for code that
// reads a terminal's size; nothing is read from it or written to it.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(ScreenSize size);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal's side, as a program on it has it.
  int fd() const { return terminal_; }
  // Resizes the window, as a terminal emulator does when its window changes.
  void resize(ScreenSize size);

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

}  // namespace sumbria
