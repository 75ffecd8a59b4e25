#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/screen.hpp"

namespace sumbria {

// The window size of the terminal on fd; none if fd is no terminal or the
// terminal reports no size.
std::optional<ScreenSize> terminal_size(int fd);

// terminfo's sequences for taking a terminal over and giving it back.
struct TerminalControl {
  std::string enter;       // the alternate screen, the cursor hidden, the screen cleared
  std::string leave;       // the cursor shown, the main screen back as it was
  std::string home;        // the cursor to the top left corner
  std::string clear_home;  // the screen cleared, the cursor in the top left corner
};

// The sequences of the terminal that TERM names, looked up for the one on
// fd. None, with a sentence in reason, when TERM names no known terminal or
// the terminal has no alternate screen, no invisible cursor or no way home.
std::optional<TerminalControl> terminal_control(int fd, std::string& reason);

// From now on, Ctrl-C, SIGTERM, SIGHUP and SIGQUIT write the exit bytes to
// standard output and then end the program as their default action would,
// so that a shell sees the usual status (130, 143, ...) and finds its
// terminal tidy. The bytes start as given. A signal that the program was
// started with ignored stays ignored.
void handle_exit_signals(std::string_view exit_bytes);

// What those signals write on the way out, at most 255 bytes; switching is
// safe against a signal that comes meanwhile.
void set_exit_bytes(std::string_view exit_bytes);

// True once after the program was stopped (Ctrl-Z) and continued, so that
// the next frame is drawn whole again.
bool terminal_continued();

// The terminal taken over for the frames: the alternate screen with the
// cursor hidden, given back on destruction, on every signal that ends the
// program, and while it is stopped by Ctrl-Z (taken over again when it
// continues). Nothing of it reaches the terminal's scrollback.
class AlternateScreen {
 public:
  AlternateScreen(std::FILE* out, const TerminalControl& control);
  ~AlternateScreen();
  AlternateScreen(const AlternateScreen&) = delete;
  AlternateScreen& operator=(const AlternateScreen&) = delete;

 private:
  std::FILE* out_;
  const TerminalControl& control_;
  std::string exit_bytes_before_;
};

}  // namespace sumbria
