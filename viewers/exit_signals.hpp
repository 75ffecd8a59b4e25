#pragma once

#include <cstddef>
#include <string_view>

namespace sumbria {

// Bytes a signal handler writes to standard output. Fixed storage, since a
// handler may neither allocate nor take a lock; at most 255 bytes are kept.
struct SignalBytes {
  char data[255];
  std::size_t size = 0;
};

void signal_bytes_set(SignalBytes& to, std::string_view bytes);

// Writes them whole to standard output, and records what was written in the
// recording if there is one, as a signal handler may.
void signal_bytes_write(const SignalBytes& bytes);

// Sets the signal's handler (or SIG_DFL, SIG_IGN) with the given sa_flags
// and nothing blocked while it runs. Safe in a signal handler.
void signal_install(int signal_number, void (*handler)(int), unsigned flags);

// Installs a handler that undoes what a signal handler can undo; it runs
// first on every way out that a signal takes, and must itself be safe in a
// signal handler. Null for none.
void exit_signals_set_undo(void (*undo)());

// What the way out writes, at most 255 bytes; switching is safe against a
// signal that comes meanwhile.
void exit_signals_set_bytes(std::string_view bytes);

// From now on Ctrl-C, SIGTERM, SIGHUP and SIGQUIT undo, write the exit bytes
// and then end the program as their default action would, so that a shell
// sees the usual status (130, 143, ...). A signal that the program was
// started with ignored stays ignored.
void exit_signals_handle();

// Ends the program with status 0, the same way out, seconds from now,
// wherever it is: in the dialogue, in a frame's write, or between frames.
void exit_signals_limit_time(unsigned seconds);

// While standard output is held, the handlers that write to it wait: one
// that comes returns at once, and its signal is raised again when the hold
// ends, so that what it writes follows the bytes being written, on the
// terminal and in the recording alike, and never lands among them. Holds
// nest; the outermost release raises what waited.
void exit_signals_hold();
void exit_signals_release();

// For a handler that writes to standard output, first thing: true when
// standard output is held, and the handler is then to return at once.
bool exit_signals_wait_for_output(int signal_number);

// Whether a signal that ends the program is waiting for the hold to end:
// a write in progress is then to give up, so that the program ends at once.
bool exit_signals_exit_waiting();

// Holds standard output for as long as it lives.
class OutputHold {
 public:
  OutputHold() { exit_signals_hold(); }
  ~OutputHold() { exit_signals_release(); }
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;
};

}  // namespace sumbria
