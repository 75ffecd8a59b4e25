#include "intro/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The time limit is the end of the show, not a failure, wherever the
// program is: in the dialogue, in a frame's write, or between frames.
void on_time_up(int /*signal_number*/) {
  restore_modes();
  write_out(exit_slots[active_exit_slot]);
  _exit(EXIT_SUCCESS);
}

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

ScreenSize within_bounds(ScreenSize size, ScreenSize largest) {
  return {std::min(size.columns, largest.columns), std::min(size.rows, largest.rows)};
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

// --- a telnet viewer's connection as the dialogue's streams ---

// What the viewer typed, once it is there: the end of input once the viewer
// has asked to end the show, or has left and everything typed before is read.
ssize_t read_from_viewer(void* cookie, char* bytes, std::size_t size) {
  auto& session = *static_cast<TelnetSession*>(cookie);
  while (session.input.empty() && session.end == TelnetEnd::none) {
    telnet_flush(session);  // the answers to what the client asked meanwhile
    telnet_pull(session, -1);
  }
  if (session.input.empty() || session.end == TelnetEnd::asked ||
      session.end == TelnetEnd::broken) {
    return 0;
  }
  const std::size_t taken = std::min(size, session.input.size());
  std::copy_n(session.input.data(), taken, bytes);
  session.input.erase(0, taken);
  return static_cast<ssize_t>(taken);
}

// The dialogue's text is sent whole, waiting for a slow viewer as long as
// the session lets one be stalled.
ssize_t write_to_viewer(void* cookie, const char* bytes, std::size_t size) {
  auto& session = *static_cast<TelnetSession*>(cookie);
  if (telnet_still_sends(session.end)) {
    telnet_queue_text(session, {bytes, size});
    if (!telnet_drain(session, static_cast<int>(session.stall_limit_us / 1000)) &&
        telnet_still_sends(session.end)) {
      session.end = TelnetEnd::stalled;
    }
  }
  if (!telnet_still_sends(session.end)) {
    session.outbox.clear();
  }
  return static_cast<ssize_t>(size);
}

// What a viewer's window or answers may ask of the program: a screen of a
// few megabytes at most, and a rate a fifth of a core keeps up with.
constexpr ScreenSize kTelnetLargest{1000, 500};
constexpr std::int32_t kTelnetFastest = 100;
constexpr int kTelnetOptionsWaitMs = 1000;
constexpr int kTelnetGoodbyeMs = 1000;
// The kernel's queue for a viewer, before it doubles it for its own
// bookkeeping: a few frames at 80x25, so that one who stops reading soon
// has a full connection and skips frames instead of queueing them.
constexpr int kTelnetSendBuffer = 16 * 1024;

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
  if (options.time_limit_s) {
    install(SIGALRM, on_time_up, 0);
    alarm(*options.time_limit_s);
  }
  if (options.telnet) {
    return open_telnet(options);
  }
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

std::unique_ptr<Terminal> Terminal::open_telnet(const TerminalOptions& options) {
  // A viewer who left shows in a write's error, not in a signal.
  install(SIGPIPE, SIG_IGN, 0);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
  }
  if (is_socket(STDOUT_FILENO)) {
    setsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &kTelnetSendBuffer, sizeof kTelnetSendBuffer);
  }
  std::unique_ptr<TelnetSession> session = telnet_session_new(STDIN_FILENO, STDOUT_FILENO);
  session->any_key_quits = options.any_key_quits;
  telnet_await_options(*session, kTelnetOptionsWaitMs);

  // Without a size of its own the screen follows the viewer's window, or
  // asks when the client does not say.
  ScreenChoice screen = options.screen;
  if (!std::holds_alternative<FixedSize>(screen)) {
    screen = session->window ? ScreenChoice{FollowSize{}} : ScreenChoice{AskSize{}};
  }
  std::optional<ColourCodes> colours;
  if (options.colour == ColourWhen::always) {
    colours = terminal_colours_named(session->terminal_type, STDOUT_FILENO, true, false);
  } else if (options.colour == ColourWhen::automatic && !session->terminal_type.empty()) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour == nullptr || *no_colour == '\0') {
      colours = terminal_colours_named(session->terminal_type, STDOUT_FILENO, false, false);
    }
  }
  std::FILE* in = fopencookie(session.get(), "r", {read_from_viewer, nullptr, nullptr, nullptr});
  std::FILE* out = fopencookie(session.get(), "w", {nullptr, write_to_viewer, nullptr, nullptr});
  if (in == nullptr || out == nullptr) {
    for (std::FILE* opened : {in, out}) {
      if (opened != nullptr) {
        std::fclose(opened);
      }
    }
    throw IntroError("there is not enough memory for the viewer's connection.");
  }
  std::unique_ptr<Terminal> terminal(new Terminal(out, AskSize{}, -1, false, std::move(colours)));
  terminal->in_ = in;
  terminal->owns_streams_ = true;
  terminal->screen_ = screen;
  terminal->window_ = session->window;
  terminal->telnet_ = std::move(session);
  terminal->largest_ = kTelnetLargest;
  terminal->fastest_ = kTelnetFastest;
  terminal->handles_signals_ = true;
  terminal->any_key_quits_ = options.any_key_quits;
  set_exit_bytes(terminal->tidy(""));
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
  if (telnet_ && telnet_still_sends(telnet_->end)) {
    // The answer to Ctrl-C's TIMING-MARK among them, for the client to show
    // that the connection closed.
    telnet_drain(*telnet_, kTelnetGoodbyeMs);
  }
  if (owns_streams_) {
    std::fclose(in_);
    std::fclose(out_);
  }
  if (handles_signals_) {
    set_exit_bytes("");
  }
  if (owns_window_fd_) {
    close(window_fd_);
  }
}

ScreenSize Terminal::limit(ScreenSize size) const { return within_bounds(size, largest_); }

std::int32_t Terminal::limit_rate(std::int32_t frames_per_second) const {
  return std::min(frames_per_second, fastest_);
}

bool Terminal::viewer_left() const { return gone_ || (telnet_ && telnet_->end != TelnetEnd::none); }

std::optional<ScreenSize> Terminal::size() const {
  if (const auto* fixed = std::get_if<FixedSize>(&screen_)) {
    return fixed->size;
  }
  if (std::holds_alternative<FollowSize>(screen_)) {
    return within_bounds(*window_, largest_);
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
  if (telnet_) {
    telnet_->showing = true;  // from now on what the viewer types is keys
    return;
  }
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

bool Terminal::read_telnet() {
  char bytes[512];
  while (telnet_->showing && telnet_->end == TelnetEnd::none) {
    const ssize_t got = read(telnet_->in_fd, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    }
    if (got <= 0) {
      telnet_->end = got == 0 ? TelnetEnd::input_ended : TelnetEnd::left;
      break;
    }
    telnet_take(*telnet_, {bytes, static_cast<std::size_t>(got)});
  }
  telnet_flush(*telnet_);
  quit_ = quit_ || telnet_->end != TelnetEnd::none;
  return quit_;
}

bool Terminal::read_keys() {
  if (telnet_) {
    return read_telnet();
  }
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
    if (telnet_) {
      // The viewer's keys, and room on the connection for a frame it is behind on.
      pollfd connection[2] = {
          {telnet_->in_fd, POLLIN, 0},
          {telnet_->out_fd, static_cast<short>(telnet_->outbox.empty() ? 0 : POLLOUT), 0}};
      const timespec left{static_cast<time_t>(left_us / 1'000'000),
                          static_cast<long>(left_us % 1'000'000 * 1'000)};
      if (ppoll(connection, 2, &left, nullptr) > 0 && (connection[1].revents & POLLOUT) != 0) {
        telnet_flush(*telnet_);
      }
      continue;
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
  const std::optional<ScreenSize> window = telnet_ ? telnet_->window : window_size(window_fd_);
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
  const ScreenSize size = within_bounds(*window_, largest_);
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
  if (telnet_) {
    std::fflush(out_);  // the banner, when no question has sent it
    telnet_send_frame(*telnet_, screen.frame_buffer);
    quit_ = quit_ || telnet_->end != TelnetEnd::none;
    return;
  }
  if (!write_whole(out_, screen.frame_buffer)) {
    // A viewer on the other end of a socket who closed it has left, which
    // ends the show as q would.
    if ((errno == EPIPE || errno == ECONNRESET) && is_socket(fileno(out_))) {
      gone_ = true;
      quit_ = true;
      return;
    }
    throw IntroError(std::string("cannot write a frame to standard output: ") +
                     std::strerror(errno) + ".");
  }
}

}  // namespace sumbria
