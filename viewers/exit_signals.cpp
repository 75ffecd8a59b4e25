#include "viewers/exit_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "viewers/recording.hpp"

namespace sumbria {
namespace {

// Two slots, so that new exit bytes are written into the one no handler is
// reading and only then made the active one.
SignalBytes exit_slots[2];
volatile std::sig_atomic_t active_exit_slot = 0;
void (*volatile undo_hook)() = nullptr;

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How deep standard output is held, and the signals that came meanwhile,
// by number.
volatile std::sig_atomic_t hold_depth = 0;
volatile std::sig_atomic_t waiting[NSIG] = {};
volatile std::sig_atomic_t any_waiting = 0;
// Set once a way out has begun: a second signal then leaves it to the first.
volatile std::sig_atomic_t leaving = 0;

void undo() {
  if (void (*const hook)() = undo_hook) {
    hook();
  }
}

// SA_NODEFER lets the signal raised again with its default action take the
// program at once, from inside the handler.
void on_exit_signal(int signal_number) {
  if (exit_signals_wait_for_output(signal_number) || leaving != 0) {
    return;
  }
  leaving = 1;
  undo();
  signal_bytes_write(exit_slots[active_exit_slot]);
  signal_install(signal_number, SIG_DFL, 0);
  raise(signal_number);
}

void on_time_up(int signal_number) {
  if (exit_signals_wait_for_output(signal_number) || leaving != 0) {
    return;
  }
  leaving = 1;
  undo();
  signal_bytes_write(exit_slots[active_exit_slot]);
  _exit(EXIT_SUCCESS);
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
    recording_signal_output(at, static_cast<std::size_t>(written));
    at += written;
    left -= static_cast<std::size_t>(written);
  }
}

void signal_install(int signal_number, void (*handler)(int), unsigned flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = static_cast<int>(flags);
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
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
    // Without SA_RESTART: a signal that waits for a write breaks the write
    // off, and the program ends at once even when the write would block.
    signal_install(signal_number, on_exit_signal, SA_NODEFER);
  }
}

void exit_signals_limit_time(unsigned seconds) {
  signal_install(SIGALRM, on_time_up, 0);
  alarm(seconds);
}

void exit_signals_hold() {
  hold_depth = hold_depth + 1;
  // What is written and recorded under the hold stays under it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void exit_signals_release() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  hold_depth = hold_depth - 1;
  if (hold_depth != 0 || any_waiting == 0) {
    return;
  }
  // No handler waits from here on: each one that comes now acts at once.
  any_waiting = 0;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (waiting[signal_number] != 0) {
      waiting[signal_number] = 0;
      raise(signal_number);
    }
  }
}

bool exit_signals_wait_for_output(int signal_number) {
  if (hold_depth == 0 || signal_number <= 0 || signal_number >= NSIG) {
    return false;
  }
  waiting[signal_number] = 1;
  any_waiting = 1;
  return true;
}

bool exit_signals_exit_waiting() {
  for (const int signal_number : kExitSignals) {
    if (waiting[signal_number] != 0) {
      return true;
    }
  }
  return waiting[SIGALRM] != 0;
}

}  // namespace sumbria
