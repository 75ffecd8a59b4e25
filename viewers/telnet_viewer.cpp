#include "viewers/telnet_viewer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "viewers/exit_signals.hpp"
#include "viewers/frames.hpp"
#include "viewers/terminfo.hpp"

namespace sumbria {
namespace {

constexpr int kOptionsWaitMs = 1000;
constexpr int kGoodbyeMs = 1000;
// The kernel's queue for a viewer, before it doubles it for its own
// bookkeeping: a few frames at 80x25, so that one who stops reading soon
// has a full connection and skips frames instead of queueing them.
constexpr int kSendBuffer = 16 * 1024;

bool is_socket(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// A viewer who has left the questions unanswered is told so and let go.
void let_go_silent(TelnetSession& session) {
  telnet_queue_text(
      session,
      "\nNo answer for " + std::to_string(session.silence_limit_us / 1'000'000) + " s; goodbye.\n");
  telnet_drain(session, kGoodbyeMs);
  session.end = TelnetEnd::silent;
}

// What the viewer answered, once a line is there: the end of input once the
// viewer has asked to end the show, has left and everything typed before is
// read, or has answered nothing for the session's silence limit.
ssize_t read_from_viewer(void* cookie, char* bytes, std::size_t size) {
  auto& session = *static_cast<TelnetSession*>(cookie);
  while (session.input.empty() && session.end == TelnetEnd::none) {
    const std::int64_t silent_us = telnet_now_us() - session.answered_at_us;
    if (silent_us >= session.silence_limit_us) {
      let_go_silent(session);
      break;
    }
    telnet_serve(session, session.silence_limit_us - silent_us);
  }
  if (session.input.empty() || !telnet_still_sends(session.end) ||
      session.end == TelnetEnd::asked) {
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

}  // namespace

TelnetViewer::TelnetViewer(std::unique_ptr<TelnetSession> session, ScreenChoice screen,
                           std::optional<ColourCodes> colours, std::FILE* in, std::FILE* out)
    : session_(std::move(session)),
      screen_(screen),
      colours_(std::move(colours)),
      in_(in),
      out_(out) {}

std::unique_ptr<TelnetViewer> TelnetViewer::open(const TelnetViewerOptions& options, int in_fd,
                                                 int out_fd) {
  // A viewer who left shows in a write's error, not in a signal.
  signal(SIGPIPE, SIG_IGN);
  for (const int fd : {in_fd, out_fd}) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
  }
  if (is_socket(out_fd)) {
    setsockopt(out_fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  }
  std::unique_ptr<TelnetSession> session = telnet_session_new(in_fd, out_fd);
  session->any_key_quits = options.any_key_quits;
  session->silence_limit_us = options.silence_limit_us;
  telnet_await_options(*session, kOptionsWaitMs);

  // Without a size of its own the screen follows the viewer's window, or
  // asks when the client does not say.
  ScreenChoice screen = options.screen;
  if (!std::holds_alternative<FixedSize>(screen)) {
    screen = session->window ? ScreenChoice{FollowSize{}} : ScreenChoice{AskSize{}};
  }
  // A client that names no terminal type shows no colour unless told to.
  std::optional<ColourCodes> colours = terminal_colours(
      options.colour == ColourWhen::automatic && session->terminal_type.empty() ? ColourWhen::never
                                                                                : options.colour,
      session->terminal_type, out_fd, false);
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
  std::unique_ptr<TelnetViewer> viewer(
      new TelnetViewer(std::move(session), screen, std::move(colours), in, out));
  exit_signals_set_bytes(viewer->colours_ ? viewer->colours_->reset : "");
  exit_signals_handle();
  return viewer;
}

TelnetViewer::~TelnetViewer() {
  std::fflush(out_);
  if (telnet_still_sends(session_->end)) {
    telnet_drain(*session_, kGoodbyeMs);
  }
  // A viewer who is gone, or has stopped reading, is waited for no longer.
  const bool gone = session_->end == TelnetEnd::left || session_->end == TelnetEnd::stalled ||
                    session_->end == TelnetEnd::broken;
  telnet_hang_up(*session_, gone ? 0 : kGoodbyeMs);
  std::fclose(in_);
  std::fclose(out_);
  exit_signals_set_bytes("");
}

std::optional<ScreenSize> TelnetViewer::size() const {
  if (const auto* fixed = std::get_if<FixedSize>(&screen_)) {
    return fixed->size;
  }
  if (std::holds_alternative<FollowSize>(screen_)) {
    return limit_size(limits(), *session_->window);
  }
  return std::nullopt;
}

ViewerLimits TelnetViewer::limits() const {
  return {{kTelnetMaxColumns, kTelnetMaxRows}, kTelnetMaxFramesPerSecond};
}

void TelnetViewer::take_keys() {
  session_->showing = true;
  session_->read_allowance = kTelnetReadPerFrame;
}

bool TelnetViewer::fit(Screen& screen) {
  return std::holds_alternative<FollowSize>(screen_) &&
         screen_follow(screen, *session_->window, limits());
}

void TelnetViewer::show(const Screen& screen) {
  frame_make(screen, kScrollingLead, colours_);
  std::fflush(out_);  // the banner, when no question has sent it
  telnet_send_frame(*session_, screen.frame_buffer);
}

bool TelnetViewer::wait_until(Clock& clock, std::int64_t deadline_us) {
  // The viewer's keys, and room on the connection for a frame it is behind
  // on, are looked at before the wait ends even when there is no time left.
  for (;;) {
    const std::int64_t left_us = deadline_us - clock.now_us();
    telnet_serve(*session_, std::max<std::int64_t>(left_us, 0));
    if (left()) {
      return false;
    }
    if (left_us <= 0) {
      return true;
    }
  }
}

}  // namespace sumbria
