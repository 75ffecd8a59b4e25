#include "intro/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "intro/dialogue.hpp"
#include "intro/intro_error.hpp"

namespace sumbria {
namespace {

// --- what the signal handlers undo and redo ---

// Everything here is fixed storage, since a handler may not allocate or take
// a lock.

// Bytes a signal handler writes.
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

SignalBytes leave_for_stop;  // what gives the terminal back while the program is stopped
SignalBytes enter_again;     // what takes it over again when it continues
volatile std::sig_atomic_t continued = 0;

// The keyboard's modes before the show took it, and the show's own.
termios modes_before{};
termios show_modes{};
volatile std::sig_atomic_t modes_taken = 0;

// Echo and line mode back, and what was typed during the show discarded, so
// that none of it reaches the shell.
void restore_modes() {
  if (modes_taken != 0) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes_before);
  }
}

void apply_show_modes() {
  if (modes_taken != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &show_modes);
  }
}

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signals that end the program write on the way out, at most 255
// bytes; switching is safe against a signal that comes meanwhile.
void set_exit_bytes(std::string_view exit_bytes) {
  const std::sig_atomic_t next = 1 - active_exit_slot;
  copy_into(exit_slots[next], exit_bytes);
  active_exit_slot = next;
}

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
  restore_modes();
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
  restore_modes();
  write_out(leave_for_stop);
  raise(SIGTSTP);  // stops here, with the default action, until continued
  apply_show_modes();
  write_out(enter_again);
  continued = 1;
  install(SIGTSTP, on_stop_signal, SA_RESETHAND | SA_NODEFER | SA_RESTART);
  errno = saved_errno;
}

void on_continue_signal(int /*signal_number*/) { continued = 1; }

void handle_exit_signals() {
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

// True once after the program was stopped (Ctrl-Z) and continued.
bool terminal_continued() {
  const bool was = continued != 0;
  continued = 0;
  return was;
}

// --- the terminal's size ---

// The window size of the terminal on fd; none if fd is no terminal or the
// terminal reports no size.
std::optional<ScreenSize> window_size(int fd) {
  winsize window{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) {
    return std::nullopt;
  }
  return ScreenSize{window.ws_col, window.ws_row};
}

// Writes bytes to out and flushes it; false, with errno set, when that
// failed. A stream with a file beneath it gets the bytes in one write: its
// buffer would cut a large frame into several, and each would wake whoever
// reads the frames, a terminal or the other end of a pipe.
bool write_whole(std::FILE* out, std::string_view bytes) {
  const int fd = fileno(out);
  if (fd < 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    return std::fflush(out) == 0 && !std::ferror(out);
  }
  if (std::fflush(out) != 0) {
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

ScreenSize within_bounds(ScreenSize size) {
  return {std::min(size.columns, kMaxColumns), std::min(size.rows, kMaxRows)};
}

// The terminal whose size --size=auto follows: the one on standard output,
// else the process's own, opened for the rest of the run; -1 for none.
int terminal_to_follow() {
  if (window_size(STDOUT_FILENO)) {
    return STDOUT_FILENO;
  }
  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0 && !window_size(tty)) {
    close(tty);
    return -1;
  }
  return tty;
}

}  // namespace

Terminal::Terminal(std::FILE* out, ScreenChoice screen, int window_fd,
                   std::optional<ColourCodes> colours)
    : Terminal(out, screen, window_fd, false, std::move(colours)) {}

Terminal::Terminal(std::FILE* out, ScreenChoice screen, int window_fd, bool owns_window_fd,
                   std::optional<ColourCodes> colours)
    : out_(out),
      screen_(screen),
      window_fd_(window_fd),
      owns_window_fd_(owns_window_fd),
      window_(window_size(window_fd)),
      colours_(std::move(colours)) {
  if (std::holds_alternative<FollowSize>(screen_) && !window_) {
    if (owns_window_fd_) {
      close(window_fd_);
    }
    throw UsageError(
        "--size=auto needs a terminal, and neither standard output nor /dev/tty is one");
  }
}

std::unique_ptr<Terminal> Terminal::open(const TerminalOptions& options) {
  const bool follows = std::holds_alternative<FollowSize>(options.screen);
  std::optional<TerminalControl> control;
  if (options.alternate_screen) {
    if (!isatty(STDOUT_FILENO)) {
      throw UsageError("--alternate-screen and --screensaver need a terminal on standard output");
    }
    control = terminal_control(STDOUT_FILENO);
  }
  // The alternate screen is the one on standard output, and a terminal
  // that changed size under it keeps whatever it reflowed in the cells a
  // frame does not cover: its size matters even when the screen's is given.
  const int window_fd = follows ? terminal_to_follow() : control ? STDOUT_FILENO : -1;
  std::optional<ColourCodes> colours;
  if (options.colour == ColourWhen::always) {
    colours = terminal_colours(STDOUT_FILENO, true);
  } else if (options.colour == ColourWhen::automatic && isatty(STDOUT_FILENO)) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour == nullptr || *no_colour == '\0') {
      colours = terminal_colours(STDOUT_FILENO, false);
    }
  }
  std::unique_ptr<Terminal> terminal(new Terminal(stdout, options.screen, window_fd,
                                                  window_fd > STDERR_FILENO, std::move(colours)));
  terminal->control_ = std::move(control);
  terminal->handles_signals_ = true;
  terminal->any_key_quits_ = options.any_key_quits;
  // The last frame ends without a newline, where the cursor stays: on a
  // terminal the shell's prompt must start on a line of its own.
  set_exit_bytes(terminal->tidy(isatty(STDOUT_FILENO) ? "\n" : ""));
  if (terminal->colours_) {
    copy_into(leave_for_stop, terminal->tidy(""));
    terminal->handle_stops();
  }
  handle_exit_signals();
  return terminal;
}

Terminal::~Terminal() {
  if (keys_taken_) {
    restore_modes();
    modes_taken = 0;
  }
  if (stops_handled_) {
    install(SIGTSTP, SIG_DFL, 0);
    install(SIGCONT, SIG_DFL, 0);
  }
  if (taken_) {
    std::fputs(control_->leave.c_str(), out_);
  } else if (frames_shown_ && isatty(fileno(out_))) {
    std::fputc('\n', out_);
  }
  std::fflush(out_);
  if (handles_signals_) {
    set_exit_bytes("");
  }
  if (owns_window_fd_) {
    close(window_fd_);
  }
}

std::optional<ScreenSize> Terminal::size() const {
  if (const auto* fixed = std::get_if<FixedSize>(&screen_)) {
    return fixed->size;
  }
  if (std::holds_alternative<FollowSize>(screen_)) {
    return within_bounds(*window_);
  }
  return std::nullopt;
}

void Terminal::begin_show() {
  if (!control_ || taken_) {
    return;
  }
  std::fputs(control_->enter.c_str(), out_);
  std::fflush(out_);
  taken_ = true;
  copy_into(leave_for_stop, tidy(control_->leave));
  copy_into(enter_again, control_->enter);
  set_exit_bytes(tidy(control_->leave));
  handle_stops();
}

std::string Terminal::tidy(std::string_view bytes) const {
  // A signal may come in the middle of a frame, with a colour of its set.
  return (colours_ ? colours_->reset : std::string()) + std::string(bytes);
}

void Terminal::take_keys() {
  if (!handles_signals_ || keys_taken_ || !isatty(STDIN_FILENO) ||
      tcgetattr(STDIN_FILENO, &modes_before) != 0) {
    return;
  }
  show_modes = modes_before;
  // Signals stay: Ctrl-C, Ctrl-Z and Ctrl-\ do what they always do.
  show_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  show_modes.c_cc[VMIN] = 0;
  show_modes.c_cc[VTIME] = 0;
  modes_taken = 1;
  apply_show_modes();
  keys_taken_ = true;
  keys_fd_ = STDIN_FILENO;
  handle_stops();
}

void Terminal::handle_stops() {
  stops_handled_ = true;
  install(SIGTSTP, on_stop_signal, SA_RESETHAND | SA_NODEFER | SA_RESTART);
  install(SIGCONT, on_continue_signal, SA_RESTART);
}

bool Terminal::read_keys() {
  char keys[256];
  while (keys_fd_ >= 0 && !quit_) {
    const ssize_t got = read(keys_fd_, keys, sizeof keys);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;  // nothing more typed: the modes make a read return at once
    }
    for (ssize_t i = 0; i < got; ++i) {
      quit_ = quit_ || any_key_quits_ || keys[i] == 'q' || keys[i] == 'Q';
    }
  }
  return quit_;
}

bool Terminal::wait_until(Clock& clock, std::int64_t deadline_us) {
  for (;;) {
    if (read_keys()) {
      return false;
    }
    const std::int64_t left_us = deadline_us - clock.now_us();
    if (left_us <= 0) {
      return true;
    }
    if (keys_fd_ < 0) {
      clock.sleep_until_us(deadline_us);
      return true;
    }
    pollfd keyboard{keys_fd_, POLLIN, 0};
    const timespec left{static_cast<time_t>(left_us / 1'000'000),
                        static_cast<long>(left_us % 1'000'000 * 1'000)};
    if (ppoll(&keyboard, 1, &left, nullptr) > 0 &&
        (keyboard.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      keys_fd_ = -1;  // the terminal has gone, and no key will come from it
    }
  }
}

bool Terminal::fit(Screen& screen) {
  const std::optional<ScreenSize> window = window_size(window_fd_);
  // A terminal that was resized, or stopped and shown the shell's screen,
  // has lost what the frames drew in place; scrolling frames redraw it anyway.
  const bool continued_since = terminal_continued();
  if (taken_ && ((window && window != window_) || continued_since)) {
    fresh_ = true;
  }
  // A terminal that reports no size for a moment keeps the last one.
  if (window) {
    window_ = window;
  }
  if (!std::holds_alternative<FollowSize>(screen_)) {
    return false;
  }
  const ScreenSize size = within_bounds(*window_);
  if (size == ScreenSize{screen.columns, screen.rows}) {
    return false;
  }
  screen_resize(screen, size.columns, size.rows);
  fresh_ = true;
  return true;
}

std::string_view Terminal::frame_lead() const {
  if (!taken_) {
    return kScrollingLead;
  }
  return fresh_ ? control_->clear_home : control_->home;
}

void Terminal::show(const Screen& screen) {
  if (colours_) {
    screen_frame_coloured(screen, screen.frame_buffer, frame_lead(), *colours_);
  } else {
    screen_frame(screen, screen.frame_buffer, frame_lead());
  }
  fresh_ = false;
  frames_shown_ = true;
  if (!write_whole(out_, screen.frame_buffer)) {
    throw IntroError(std::string("cannot write a frame to standard output: ") +
                     std::strerror(errno) + ".");
  }
}

}  // namespace sumbria
