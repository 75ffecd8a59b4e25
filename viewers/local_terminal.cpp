#include "viewers/local_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <utility>

#include "common/failure.hpp"
#include "viewers/exit_signals.hpp"
#include "viewers/frames.hpp"

namespace sumbria {
namespace {

// --- what the signal handlers undo and redo ---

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

// SA_NODEFER lets the signal raised again with its default action stop the
// program at once, from inside the handler. A stop that comes during a write
// to standard output waits until the write is whole.
void on_stop_signal(int signal_number) {
  if (exit_signals_wait_for_output(signal_number)) {
    return;
  }
  const int saved_errno = errno;
  restore_modes();
  signal_bytes_write(leave_for_stop);
  signal_install(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);  // stops here until continued
  apply_show_modes();
  signal_bytes_write(enter_again);
  continued = 1;
  signal_install(SIGTSTP, on_stop_signal, SA_NODEFER | SA_RESTART);
  errno = saved_errno;
}

void on_continue_signal(int /*signal_number*/) { continued = 1; }

// True once after the program was stopped (Ctrl-Z) and continued.
bool terminal_continued() {
  const bool was = continued != 0;
  continued = 0;
  return was;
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

bool is_socket(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The stream onto standard output that out() gives, buffered as the C
// library buffers standard output itself: by lines on a terminal, else in
// blocks (every prompt is flushed before its answer is read).
std::FILE* open_out_stream(void* terminal, ssize_t (*write_stream)(void*, const char*, size_t)) {
  cookie_io_functions_t functions{};
  functions.write = write_stream;
  std::FILE* stream = fopencookie(terminal, "w", functions);
  if (stream == nullptr) {
    throw std::bad_alloc();
  }
  std::setvbuf(stream, nullptr, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, BUFSIZ);
  return stream;
}

}  // namespace

LocalTerminal::LocalTerminal(const LocalTerminalOptions& options, int window_fd,
                             std::optional<TerminalControl> control,
                             std::optional<ColourCodes> colours,
                             std::unique_ptr<Recording> recording)
    : screen_(options.screen),
      any_key_quits_(options.any_key_quits),
      window_fd_(window_fd),
      control_(std::move(control)),
      colours_(std::move(colours)),
      recording_(std::move(recording)),
      out_(open_out_stream(this, write_stream)),
      window_(window_size(window_fd)) {
  if (std::holds_alternative<FollowSize>(screen_) && !window_) {
    if (window_fd_ > STDERR_FILENO) {
      close(window_fd_);
    }
    std::fclose(out_);
    throw UsageError(
        "--size=auto needs a terminal, and neither standard output nor /dev/tty is one");
  }
  if (recording_) {
    // The header has the screen's size where it is known; the dialogue's
    // answer comes with the first frame.
    if (const std::optional<ScreenSize> known = size()) {
      recording_header_size(*recording_, *known);
    } else if (window_) {
      recording_header_size(*recording_, *window_);
    }
  }
}

std::unique_ptr<LocalTerminal> LocalTerminal::open(const LocalTerminalOptions& options,
                                                   std::unique_ptr<Recording> recording) {
  const bool follows = std::holds_alternative<FollowSize>(options.screen);
  const bool on_terminal = isatty(STDOUT_FILENO) != 0;
  std::optional<TerminalControl> control;
  if (options.alternate_screen) {
    if (!on_terminal) {
      throw UsageError("--alternate-screen and --screensaver need a terminal on standard output");
    }
    control = terminal_control(STDOUT_FILENO);
  }
  // The alternate screen is the one on standard output, and a terminal
  // that changed size under it keeps whatever it reflowed in the cells a
  // frame does not cover: its size matters even when the screen's is given.
  const int window_fd = follows ? terminal_to_follow() : control ? STDOUT_FILENO : -1;
  const char* name = std::getenv("TERM");
  std::optional<ColourCodes> colours = terminal_colours(
      options.colour == ColourWhen::automatic && !on_terminal ? ColourWhen::never : options.colour,
      name != nullptr ? name : "", STDOUT_FILENO, true);
  std::unique_ptr<LocalTerminal> terminal(new LocalTerminal(
      options, window_fd, std::move(control), std::move(colours), std::move(recording)));
  if (terminal->recording_) {
    recording_publish(*terminal->recording_);
  }
  exit_signals_set_undo(restore_modes);
  // The last frame ends without a newline, where the cursor stays: on a
  // terminal the shell's prompt must start on a line of its own.
  exit_signals_set_bytes(terminal->tidy(on_terminal ? "\n" : ""));
  if (terminal->colours_) {
    signal_bytes_set(leave_for_stop, terminal->tidy(""));
    terminal->handle_stops();
  }
  exit_signals_handle();
  return terminal;
}

LocalTerminal::~LocalTerminal() {
  if (keys_taken_) {
    restore_modes();
    modes_taken = 0;
  }
  if (stops_handled_) {
    signal_install(SIGTSTP, SIG_DFL, 0);
    signal_install(SIGCONT, SIG_DFL, 0);
  }
  std::fflush(out_);
  if (taken_) {
    (void)write_out(control_->leave);
  } else if (frames_shown_ && isatty(STDOUT_FILENO)) {
    (void)write_out("\n");
  }
  std::fclose(out_);
  exit_signals_set_bytes("");
  if (window_fd_ > STDERR_FILENO) {
    close(window_fd_);
  }
}

std::optional<ScreenSize> LocalTerminal::size() const {
  if (const auto* fixed = std::get_if<FixedSize>(&screen_)) {
    return fixed->size;
  }
  if (std::holds_alternative<FollowSize>(screen_)) {
    return limit_size(limits(), *window_);
  }
  return std::nullopt;
}

void LocalTerminal::begin_show() {
  if (!control_ || taken_) {
    return;
  }
  std::fflush(out_);
  (void)write_out(control_->enter);
  taken_ = true;
  signal_bytes_set(leave_for_stop, tidy(control_->leave));
  signal_bytes_set(enter_again, control_->enter);
  exit_signals_set_bytes(tidy(control_->leave));
  handle_stops();
}

std::string LocalTerminal::tidy(std::string_view bytes) const {
  // A signal may come in the middle of a frame, with a colour of its set.
  return (colours_ ? colours_->reset : std::string()) + std::string(bytes);
}

void LocalTerminal::take_keys() {
  if (keys_taken_ || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &modes_before) != 0) {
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

void LocalTerminal::handle_stops() {
  stops_handled_ = true;
  signal_install(SIGTSTP, on_stop_signal, SA_NODEFER | SA_RESTART);
  signal_install(SIGCONT, on_continue_signal, SA_RESTART);
}

bool LocalTerminal::read_keys() {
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

bool LocalTerminal::wait_until(Clock& clock, std::int64_t deadline_us) {
  if (recording_) {
    const OutputHold hold;
    recording_flush_for_wait(*recording_, deadline_us - clock.now_us());
  }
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

bool LocalTerminal::fit(Screen& screen) {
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
  const bool followed =
      std::holds_alternative<FollowSize>(screen_) && screen_follow(screen, *window_, limits());
  if (recording_) {
    const OutputHold hold;
    const ScreenSize size{screen.columns, screen.rows};
    if (!frames_shown_) {
      recording_header_size(*recording_, size);
    } else if (followed) {
      recording_resize(*recording_, size);
    }
  }
  if (followed) {
    fresh_ = true;
  }
  return followed;
}

std::string_view LocalTerminal::frame_lead() const {
  if (!taken_) {
    return kScrollingLead;
  }
  return fresh_ ? control_->clear_home : control_->home;
}

void LocalTerminal::show(const Screen& screen) {
  frame_make(screen, frame_lead(), colours_);
  fresh_ = false;
  frames_shown_ = true;
  std::fflush(out_);
  if (!write_out(screen.frame_buffer)) {
    // A viewer on the other end of a socket who closed it has left, which
    // ends the show as q would.
    if ((errno == EPIPE || errno == ECONNRESET) && is_socket(STDOUT_FILENO)) {
      gone_ = true;
      quit_ = true;
      return;
    }
    frame_write_failed(errno);
  }
}

bool LocalTerminal::write_out(std::string_view bytes) {
  const OutputHold hold;
  while (!bytes.empty() && !exit_signals_exit_waiting()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    const int saved_errno = errno;
    if (recording_) {
      recording_output(*recording_, bytes.substr(0, static_cast<std::size_t>(written)));
    }
    errno = saved_errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

ssize_t LocalTerminal::write_stream(void* cookie, const char* data, std::size_t size) {
  LocalTerminal& terminal = *static_cast<LocalTerminal*>(cookie);
  const bool written = terminal.write_out({data, size});
  // A prompt is followed by a wait for its answer, however long.
  if (terminal.recording_) {
    const int saved_errno = errno;
    const OutputHold hold;
    recording_flush(*terminal.recording_);
    errno = saved_errno;
  }
  return written ? static_cast<ssize_t>(size) : -1;
}

}  // namespace sumbria
