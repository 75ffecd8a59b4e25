#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/screen.hpp"

struct telnet_t;  // libtelnet's protocol state

namespace sumbria {

// Why a telnet viewer's show is over: not yet, the viewer asked (IAC IP,
// IAC BRK, IAC ABORT, IAC EOF, Ctrl-C, Ctrl-D, or q during the show), the viewer's input ended
// (what was typed is still read, and what is written still sent), the
// connection failed, the viewer stopped reading for too long, or the client
// broke the protocol.
enum class TelnetEnd { none, asked, input_ended, left, stalled, broken };

// Whether anything more is sent to a viewer whose show ended this way.
bool telnet_still_sends(TelnetEnd end);

// Pairs telnet_init with telnet_free.
struct TelnetRelease {
  void operator()(telnet_t* telnet) const;
};

// The most a client's input can make wait for the dialogue, and the longest
// terminal type kept: what a viewer sends never grows more than this.
inline constexpr std::size_t kTelnetInputLimit = 4096;
inline constexpr std::size_t kTerminalTypeLimit = 40;

// One viewer's telnet connection: what the client has said so far, decoded,
// and what is to be sent to it. Bytes in and out go through telnet_take and
// telnet_flush, so the record itself touches no file and can be fed any bytes.
struct TelnetSession {
  std::unique_ptr<telnet_t, TelnetRelease> protocol;
  int in_fd = -1;
  int out_fd = -1;
  // From the first frame on, data is keys, not the dialogue's answers.
  bool showing = false;
  bool any_key_quits = false;
  // The dialogue's input with every line end made '\n'; at most
  // kTelnetInputLimit bytes, the rest of a flood is dropped.
  std::string input;
  bool after_cr = false;  // the last data byte was a CR, whose LF or NUL is part of it
  // Encoded bytes waiting for the connection to take them.
  std::string outbox;
  std::optional<ScreenSize> window;  // NAWS's last answer
  bool window_refused = false;
  std::string terminal_type;  // TERMINAL-TYPE's answer, lower case, or empty
  bool terminal_type_refused = false;
  TelnetEnd end = TelnetEnd::none;
  // When the connection last took a byte of a frame it was behind on, on
  // the monotonic clock, in microseconds; -1 while it is keeping up.
  std::int64_t behind_since_us = -1;
  // How long the connection may take nothing before the viewer counts as gone.
  std::int64_t stall_limit_us = 10'000'000;
};

// A session on the connection in_fd reads from and out_fd writes to; asks
// the client for its window size and its terminal type.
std::unique_ptr<TelnetSession> telnet_session_new(int in_fd, int out_fd);

// Decodes bytes that came from the client: data for the dialogue or keys,
// options answered (TIMING-MARK with WONT, so the client's output runs
// again), the window size and terminal type noted, the end noted.
void telnet_take(TelnetSession& session, std::string_view bytes);

// Queues text to be sent as a network virtual terminal shows it: a newline
// as CR LF, a CR as CR NUL, a byte 255 as IAC IAC.
void telnet_queue_text(TelnetSession& session, std::string_view text);

// Sends what the outbox holds without waiting; false once the connection has
// failed (the end is then noted as left).
bool telnet_flush(TelnetSession& session);

// Reads everything the client has sent so far, waiting up to timeout_ms for
// the first of it (-1: until something comes, 0: not at all); false once the
// show has ended.
bool telnet_pull(TelnetSession& session, int timeout_ms);

// Sends the outbox, waiting up to timeout_ms for the connection to take it
// all; false when it did not.
bool telnet_drain(TelnetSession& session, int timeout_ms);

// Waits up to timeout_ms for the client to say its window size and terminal
// type, or that it will not.
void telnet_await_options(TelnetSession& session, int timeout_ms);

// Queues one frame, unless the connection is still behind on an earlier one:
// a viewer who falls behind skips frames rather than getting stale ones, and
// one who has taken nothing for the session's stall limit is gone.
void telnet_send_frame(TelnetSession& session, std::string_view frame);

}  // namespace sumbria
