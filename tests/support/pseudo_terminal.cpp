/*
 * Opens both ends of a pseudo-terminal and holds them until destruction; the window size is set
 * through the controller, and a size query on the terminal's side then reads it back.
 */
#include "tests/support/pseudo_terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sumbria {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal(ScreenSize size) {
  controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) {
    fail("cannot make a pseudo-terminal");
  }
  // The terminal's side can be opened only after unlockpt has succeeded, and O_NOCTTY keeps it
  // from becoming the test process's controlling terminal.
  terminal_ = open(ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) {
    fail("cannot open the pseudo-terminal");
  }
  resize(size);
}

PseudoTerminal::~PseudoTerminal() {
  close(terminal_);
  close(controller_);
}

void PseudoTerminal::resize(ScreenSize size) {
  winsize window{};
  window.ws_col = static_cast<unsigned short>(size.columns);
  window.ws_row = static_cast<unsigned short>(size.rows);
  if (ioctl(controller_, TIOCSWINSZ, &window) != 0) {
    fail("cannot resize the pseudo-terminal");
  }
}

}  // namespace sumbria
