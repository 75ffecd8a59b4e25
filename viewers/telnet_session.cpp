#include "viewers/telnet_session.hpp"

#include <libtelnet.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "common/failure.hpp"

namespace sumbria {
namespace {

// The program offers to echo and to suppress go-ahead, which together put a
// client in character mode, and takes the client's suppressing go-ahead too.
// The client may tell its window size and terminal type. Nothing else is
// agreed to, so every other option it offers or asks for is refused.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr char kCtrlC = '\x03';
constexpr char kCtrlD = '\x04';
constexpr char kBackspace = '\b';
constexpr char kDelete = '\x7f';

void note_end(TelnetSession& session, TelnetEnd end) {
  if (session.end == TelnetEnd::none) {
    session.end = end;
  }
}

// An answer to the client, or an echo of what it typed. A negotiation that
// already waits unsent is not queued again, for the client has not even
// read the first, but it counts among what the client is owed: a client
// that asks and never reads is soon read no more.
void queue_answer(TelnetSession& session, std::string_view bytes) {
  session.answers_waiting += bytes.size();
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.size() == 3 && byte(0) == TELNET_IAC && byte(1) >= TELNET_WILL &&
      byte(1) <= TELNET_DONT) {
    const std::size_t which = static_cast<std::size_t>(byte(1) - TELNET_WILL) * 256 + byte(2);
    if (session.negotiations_waiting[which]) {
      return;
    }
    session.negotiations_waiting.set(which);
  }
  session.outbox.append(bytes);
}

// The line being typed is held until its end hands it to the dialogue, so
// that the dialogue only ever reads whole answers. While the client has the
// program echo, the line is echoed and edited here as a terminal in
// canonical mode edits it; otherwise the client has edited it already.
void take_typed(TelnetSession& session, char c) {
  const bool line_end = c == '\r' || c == '\n';
  if (line_end) {
    if (session.echoing) {
      queue_answer(session, "\r\n");
    }
    session.input += session.typed;
    session.input.push_back('\n');
    session.typed.clear();
    session.answered_at_us = telnet_now_us();
  } else if (!session.echoing) {
    session.typed.push_back(c);
  } else if (c == kBackspace || c == kDelete) {
    if (!session.typed.empty()) {
      session.typed.pop_back();
      queue_answer(session, "\b \b");
    }
  } else if (c >= ' ' && c < kDelete) {
    session.typed.push_back(c);
    queue_answer(session, {&c, 1});
  }
}

void take_data(TelnetSession& session, std::string_view data) {
  for (const char c : data) {
    const bool ends_cr = session.after_cr && (c == '\n' || c == '\0');
    session.after_cr = false;
    if (ends_cr) {
      continue;
    }
    if (c == kCtrlC || c == kCtrlD) {
      note_end(session, TelnetEnd::asked);
      continue;
    }
    if (session.showing) {
      if (session.any_key_quits || c == 'q' || c == 'Q') {
        note_end(session, TelnetEnd::asked);
      }
      continue;
    }
    if (session.input.size() + session.typed.size() >= kTelnetInputLimit) {
      continue;
    }
    session.after_cr = c == '\r';
    take_typed(session, c);
  }
}

// A window of 0 in either direction says nothing.
void take_window(TelnetSession& session, std::string_view sub) {
  if (sub.size() != 4) {
    return;
  }
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(sub[at]); };
  const std::int32_t columns = byte(0) << 8 | byte(1);
  const std::int32_t rows = byte(2) << 8 | byte(3);
  if (columns > 0 && rows > 0) {
    session.window = ScreenSize{columns, rows};
  }
}

// Only a name terminfo could hold is kept, in its lower case: a client's
// name never reaches the terminfo lookup with a path in it.
void take_terminal_type(TelnetSession& session, const char* name) {
  std::string kept;
  for (const char* at = name; *at != '\0' && kept.size() <= kTerminalTypeLimit; ++at) {
    const char c = *at;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '_' ||
        (c == '.' && !kept.empty())) {
      kept.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      kept.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      kept.clear();
      break;
    }
  }
  if (kept.size() > kTerminalTypeLimit) {
    kept.clear();
  }
  session.terminal_type = kept;
  session.terminal_type_refused = kept.empty();
}

void on_event(telnet_t* telnet, telnet_event_t* event, void* user_data) {
  auto& session = *static_cast<TelnetSession*>(user_data);
  switch (event->type) {
    case TELNET_EV_DATA:
      take_data(session, {event->data.buffer, event->data.size});
      break;
    case TELNET_EV_SEND:
      queue_answer(session, {event->data.buffer, event->data.size});
      break;
    case TELNET_EV_IAC:
      if (event->iac.cmd == TELNET_IP || event->iac.cmd == TELNET_BREAK ||
          event->iac.cmd == TELNET_ABORT || event->iac.cmd == TELNET_EOF) {
        note_end(session, TelnetEnd::asked);
      }
      break;
    case TELNET_EV_DO:
      session.echoing = session.echoing || event->neg.telopt == TELNET_TELOPT_ECHO;
      break;
    case TELNET_EV_DONT:
      session.echoing = session.echoing && event->neg.telopt != TELNET_TELOPT_ECHO;
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) {
        telnet_ttype_send(telnet);
      }
      break;
    case TELNET_EV_WONT:
      session.window_refused = session.window_refused || event->neg.telopt == TELNET_TELOPT_NAWS;
      session.terminal_type_refused =
          session.terminal_type_refused || event->neg.telopt == TELNET_TELOPT_TTYPE;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == TELNET_TELOPT_NAWS) {
        take_window(session, {event->sub.buffer, event->sub.size});
      }
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS && event->ttype.name != nullptr) {
        take_terminal_type(session, event->ttype.name);
      }
      break;
    case TELNET_EV_COMPRESS:
      // A client that starts compressing what it sends was never asked to.
      if (event->compress.state != 0) {
        note_end(session, TelnetEnd::broken);
      }
      break;
    case TELNET_EV_ERROR:
      note_end(session, TelnetEnd::broken);
      break;
    default:  // warnings, and options that were refused
      break;
  }
}

// How much may be read now: nothing once the show has ended or while the
// client is owed answers it has not read; in the show, what is left of the
// frame's allowance; in the dialogue, the room left for the line being
// typed, so that a line no one would type waits in the client's own
// connection rather than here.
std::size_t may_read(const TelnetSession& session) {
  if (session.end != TelnetEnd::none || session.answers_waiting >= kTelnetAnswerRoom) {
    return 0;
  }
  if (session.showing) {
    return session.read_allowance;
  }
  return kTelnetInputLimit -
         std::min(kTelnetInputLimit, session.input.size() + session.typed.size());
}

// Reads what has come while reading is allowed.
void read_available(TelnetSession& session) {
  char bytes[512];
  for (std::size_t allowed; (allowed = may_read(session)) > 0;) {
    const ssize_t got = read(session.in_fd, bytes, std::min(sizeof bytes, allowed));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (got == 0) {
      // The end of input ends a last line that has no line end.
      session.input += session.typed;
      session.typed.clear();
    }
    if (got <= 0) {
      note_end(session, got == 0 ? TelnetEnd::input_ended : TelnetEnd::left);
      return;
    }
    if (session.showing) {
      session.read_allowance -= static_cast<std::size_t>(got);
    }
    telnet_take(session, {bytes, static_cast<std::size_t>(got)});
  }
}

}  // namespace

std::int64_t telnet_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool telnet_still_sends(TelnetEnd end) {
  return end == TelnetEnd::none || end == TelnetEnd::asked || end == TelnetEnd::input_ended;
}

void TelnetRelease::operator()(telnet_t* telnet) const { telnet_free(telnet); }

std::unique_ptr<TelnetSession> telnet_session_new(int in_fd, int out_fd) {
  auto session = std::make_unique<TelnetSession>();
  session->in_fd = in_fd;
  session->out_fd = out_fd;
  session->answered_at_us = telnet_now_us();
  session->protocol.reset(telnet_init(kOptions, on_event, 0, session.get()));
  if (!session->protocol) {
    throw IntroError("there is not enough memory for the viewer's connection.");
  }
  telnet_negotiate(session->protocol.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(session->protocol.get(), TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(session->protocol.get(), TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(session->protocol.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
  return session;
}

void telnet_take(TelnetSession& session, std::string_view bytes) {
  if (session.end == TelnetEnd::broken) {
    return;
  }
  telnet_recv(session.protocol.get(), bytes.data(), bytes.size());
}

void telnet_queue_text(TelnetSession& session, std::string_view text) {
  std::string& out = session.outbox;
  out.reserve(out.size() + text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\r') {
      out.append("\r\0", 2);
    } else if (c == static_cast<char>(TELNET_IAC)) {
      out.append(2, c);
    } else {
      out.push_back(c);
    }
  }
}

bool telnet_flush(TelnetSession& session) {
  std::size_t sent = 0;
  while (sent < session.outbox.size()) {
    const ssize_t written =
        write(session.out_fd, session.outbox.data() + sent, session.outbox.size() - sent);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    }
    if (written <= 0) {
      // Whatever ended the show before, nothing more can be sent.
      session.outbox.clear();
      session.end = TelnetEnd::left;
      break;
    }
    sent += static_cast<std::size_t>(written);
  }
  session.outbox.erase(0, sent);
  if (session.outbox.empty()) {
    session.behind_since_us = -1;
    session.answers_waiting = 0;
    session.negotiations_waiting.reset();
  } else if (sent > 0 || session.behind_since_us < 0) {
    session.behind_since_us = telnet_now_us();
  }
  return session.end != TelnetEnd::left;
}

void telnet_serve(TelnetSession& session, std::int64_t timeout_us) {
  telnet_flush(session);
  const bool reading = may_read(session) > 0;
  if (!reading && session.outbox.empty() && timeout_us < 0) {
    return;  // nothing could ever come of waiting
  }
  pollfd connection[2] = {
      {session.in_fd, static_cast<short>(reading ? POLLIN : 0), 0},
      {session.out_fd, static_cast<short>(session.outbox.empty() ? 0 : POLLOUT), 0}};
  const timespec timeout{static_cast<std::time_t>(timeout_us / 1'000'000),
                         static_cast<long>(timeout_us % 1'000'000 * 1'000)};
  const int ready = ppoll(connection, 2, timeout_us < 0 ? nullptr : &timeout, nullptr);
  if (ready < 0 && errno != EINTR) {
    note_end(session, TelnetEnd::left);  // a connection that cannot be waited on is gone
    return;
  }
  if (connection[1].revents != 0) {
    telnet_flush(session);
  }
  if (reading && connection[0].revents != 0) {
    read_available(session);
  }
  if (session.behind_since_us >= 0 &&
      telnet_now_us() - session.behind_since_us >= session.stall_limit_us) {
    note_end(session, TelnetEnd::stalled);
  }
}

bool telnet_drain(TelnetSession& session, int timeout_ms) {
  const std::int64_t deadline_us = telnet_now_us() + std::int64_t{timeout_ms} * 1000;
  while (telnet_flush(session) && !session.outbox.empty()) {
    const std::int64_t left_us = deadline_us - telnet_now_us();
    if (left_us <= 0) {
      return false;
    }
    pollfd out{session.out_fd, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left_us / 1000) + 1);
  }
  return session.outbox.empty();
}

void telnet_hang_up(TelnetSession& session, int timeout_ms) {
  shutdown(session.out_fd, SHUT_WR);
  const std::int64_t deadline_us = telnet_now_us() + std::int64_t{timeout_ms} * 1000;
  char dropped[512];
  int unsent = 0;
  while (ioctl(session.out_fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
         telnet_now_us() < deadline_us) {
    pollfd in{session.in_fd, POLLIN, 0};
    if (poll(&in, 1, 10) > 0 && read(session.in_fd, dropped, sizeof dropped) == 0) {
      break;  // the client has closed its end too
    }
  }
  const linger reset{1, 0};
  setsockopt(session.out_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void telnet_await_options(TelnetSession& session, int timeout_ms) {
  const std::int64_t deadline_us = telnet_now_us() + std::int64_t{timeout_ms} * 1000;
  while (session.end == TelnetEnd::none &&
         !((session.window || session.window_refused) &&
           (!session.terminal_type.empty() || session.terminal_type_refused))) {
    const std::int64_t left_us = deadline_us - telnet_now_us();
    if (left_us <= 0) {
      return;
    }
    telnet_serve(session, left_us);
  }
}

void telnet_send_frame(TelnetSession& session, std::string_view frame) {
  session.read_allowance = kTelnetReadPerFrame;
  if (!telnet_still_sends(session.end) || !telnet_flush(session)) {
    return;
  }
  if (!session.outbox.empty()) {
    if (telnet_now_us() - session.behind_since_us >= session.stall_limit_us) {
      note_end(session, TelnetEnd::stalled);
    }
    return;
  }
  telnet_queue_text(session, frame);
  telnet_flush(session);
}

}  // namespace sumbria
