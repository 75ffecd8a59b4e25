#include "intro/terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace sumbria {
namespace {

// Bytes a signal handler writes: fixed storage, since a handler may not
// allocate or take a lock.
struct SignalBytes {
  char data[255];
  std::size_t size = 0;
};

void copy_into(SignalBytes& to, std::string_view bytes) {
  to.size = std::min(bytes.size(), sizeof to.data);
  std::copy_n(bytes.data(), to.size, to.data);
}

// Two slots, so that new exit bytes are written into the one no handler is
// reading and only then made the active one.
SignalBytes exit_slots[2];
volatile std::sig_atomic_t active_exit_slot = 0;
std::string exit_bytes_now;  // the active slot's bytes, for the program's own use

SignalBytes enter_again;  // what takes the terminal over again after a stop
volatile std::sig_atomic_t continued = 0;

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void write_out(const SignalBytes& bytes) {
  const char* at = bytes.data;
  std::size_t left = bytes.size;
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, at, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
}

// SA_RESETHAND has put the default action back by the time this runs, and
// SA_NODEFER lets the signal raised again take it at once.
void on_exit_signal(int signal_number) {
  write_out(exit_slots[active_exit_slot]);
  raise(signal_number);
}

void install(int signal_number, void (*handler)(int), unsigned flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = static_cast<int>(flags);
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void on_stop_signal(int /*signal_number*/) {
  const int saved_errno = errno;
  write_out(exit_slots[active_exit_slot]);
  raise(SIGTSTP);  // stops here, with the default action, until continued
  write_out(enter_again);
  continued = 1;
  install(SIGTSTP, on_stop_signal, SA_RESETHAND | SA_NODEFER | SA_RESTART);
  errno = saved_errno;
}

void on_continue_signal(int /*signal_number*/) { continued = 1; }

}  // namespace

std::optional<ScreenSize> terminal_size(int fd) {
  winsize window{};
  if (ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) {
    return std::nullopt;
  }
  return ScreenSize{window.ws_col, window.ws_row};
}

void handle_exit_signals(std::string_view exit_bytes) {
  set_exit_bytes(exit_bytes);
  for (const int signal_number : kExitSignals) {
    // A signal ignored from the start (nohup, a job in the background of a
    // script) was meant to be ignored, and stays so.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    install(signal_number, on_exit_signal, SA_RESETHAND | SA_NODEFER);
  }
}

void set_exit_bytes(std::string_view exit_bytes) {
  const std::sig_atomic_t next = 1 - active_exit_slot;
  copy_into(exit_slots[next], exit_bytes);
  active_exit_slot = next;
  exit_bytes_now = exit_bytes;
}

bool terminal_continued() {
  const bool was = continued != 0;
  continued = 0;
  return was;
}

AlternateScreen::AlternateScreen(std::FILE* out, const TerminalControl& control)
    : out_(out), control_(control), exit_bytes_before_(exit_bytes_now) {
  std::fputs(control.enter.c_str(), out);
  std::fflush(out);
  copy_into(enter_again, control.enter);
  set_exit_bytes(control.leave);
  install(SIGTSTP, on_stop_signal, SA_RESETHAND | SA_NODEFER | SA_RESTART);
  install(SIGCONT, on_continue_signal, SA_RESTART);
}

AlternateScreen::~AlternateScreen() {
  install(SIGTSTP, SIG_DFL, 0);
  install(SIGCONT, SIG_DFL, 0);
  std::fputs(control_.leave.c_str(), out_);
  std::fflush(out_);
  set_exit_bytes(exit_bytes_before_);
}

}  // namespace sumbria
