#include "viewers/exit_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace sumbria {
namespace {

// Two slots, so that new exit bytes are written into the one no handler is
// reading and only then made the active one.
SignalBytes exit_slots[2];
volatile std::sig_atomic_t active_exit_slot = 0;
void (*volatile undo_hook)() = nullptr;

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void undo() {
  if (void (*const hook)() = undo_hook) {
    hook();
  }
}

// SA_RESETHAND has put the default action back by the time this runs, and
// SA_NODEFER lets the signal raised again take it at once.
void on_exit_signal(int signal_number) {
  undo();
  signal_bytes_write(exit_slots[active_exit_slot]);
  raise(signal_number);
}

void on_time_up(int /*signal_number*/) {
  undo();
  signal_bytes_write(exit_slots[active_exit_slot]);
  _exit(EXIT_SUCCESS);
}

void install(int signal_number, void (*handler)(int), unsigned flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = static_cast<int>(flags);
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void signal_bytes_set(SignalBytes& to, std::string_view bytes) {
  to.size = std::min(bytes.size(), sizeof to.data);
  std::copy_n(bytes.data(), to.size, to.data);
}

void signal_bytes_write(const SignalBytes& bytes) {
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

void exit_signals_set_undo(void (*hook)()) { undo_hook = hook; }

void exit_signals_set_bytes(std::string_view bytes) {
  const std::sig_atomic_t next = 1 - active_exit_slot;
  signal_bytes_set(exit_slots[next], bytes);
  active_exit_slot = next;
}

void exit_signals_handle() {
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

void exit_signals_limit_time(unsigned seconds) {
  install(SIGALRM, on_time_up, 0);
  alarm(seconds);
}

}  // namespace sumbria
