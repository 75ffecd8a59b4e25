#pragma once

#include <bitset>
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
// IAC BRK, IAC ABORT, IAC EOF, Ctrl-C, Ctrl-D, or q during the show), the
// viewer's input ended (what was typed is still read, and what is written
// still sent), the connection failed, the viewer stopped reading for too
// long, the viewer left the questions unanswered for too long, or the client
// broke the protocol.
enum class TelnetEnd { none, asked, input_ended, left, stalled, silent, broken };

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
// Answers to the client (and echoes of what it types) that may wait unsent
// before the connection is read no more: a client that does not read what
// it is sent cannot make the program hold more for it.
inline constexpr std::size_t kTelnetAnswerRoom = 512;
// What is read of the connection for each frame of the show: keys, and a
// window size now and then, never a flood.
inline constexpr std::size_t kTelnetReadPerFrame = 16 * 1024;

// One viewer's telnet connection: what the client has said so far, decoded,
// and what is to be sent to it. Bytes come in through telnet_take, and go
// out through telnet_flush, telnet_drain and telnet_serve; the record itself
// can be fed any bytes without a connection.
struct TelnetSession {
  std::unique_ptr<telnet_t, TelnetRelease> protocol;
  int in_fd = -1;
  int out_fd = -1;
  // From the first frame on, data is keys, not the dialogue's answers.
  bool showing = false;
  bool any_key_quits = false;
  // The client has agreed that the program echoes (DO ECHO), which puts it
  // in character mode: the dialogue's answers are echoed here as they are
  // typed, a line at a time, and nothing typed during the show is shown.
  bool echoing = false;
  // The line being typed, until its end hands it to the dialogue's input.
  std::string typed;
  // The dialogue's input, whole lines with every line end made '\n'. With
  // the line being typed, at most kTelnetInputLimit bytes: past that the
  // connection is read no more until the dialogue has taken some.
  std::string input;
  bool after_cr = false;  // the last data byte was a CR, whose LF or NUL is part of it
  // Encoded bytes waiting for the connection to take them.
  std::string outbox;
  // Answers and echoes owed since the outbox was last empty, in bytes, and
  // which negotiations wait in it: the same answer is never queued twice
  // while it waits.
  std::size_t answers_waiting = 0;
  std::bitset<4 * 256> negotiations_waiting;
  // What may still be read before the next frame of the show.
  std::size_t read_allowance = kTelnetReadPerFrame;
  std::optional<ScreenSize> window;  // NAWS's last answer
  bool window_refused = false;
  std::string terminal_type;  // TERMINAL-TYPE's answer, lower case, or empty
  bool terminal_type_refused = false;
  TelnetEnd end = TelnetEnd::none;
  // Since when the outbox has held bytes that the connection has taken none
  // of, on the monotonic clock in microseconds; -1 while it is empty.
  std::int64_t behind_since_us = -1;
  // How long the connection may take nothing before the viewer counts as gone.
  std::int64_t stall_limit_us = 10'000'000;
  // How long the dialogue waits for a viewer's answer.
  std::int64_t silence_limit_us = 60'000'000;
  // When the viewer last ended a line in the dialogue, or connected.
  std::int64_t answered_at_us = 0;
};

// The monotonic clock the session keeps its times by, in microseconds.
std::int64_t telnet_now_us();

// A session on the connection in_fd reads from and out_fd writes to; offers
// to echo and to suppress go-ahead (character mode), and asks the client for
// its window size and its terminal type. Throws IntroError when there is no
// memory for it.
std::unique_ptr<TelnetSession> telnet_session_new(int in_fd, int out_fd);

// Decodes bytes that came from the client: data for the dialogue (echoed
// when echoing) or keys, options answered (TIMING-MARK with WONT, so the
// client's output runs again), the window size and terminal type noted, the
// end noted.
void telnet_take(TelnetSession& session, std::string_view bytes);

// Queues text to be sent as a network virtual terminal shows it: a newline
// as CR LF, a CR as CR NUL, a byte 255 as IAC IAC.
void telnet_queue_text(TelnetSession& session, std::string_view text);

// Sends what the outbox holds without waiting; false once the connection has
// failed (the end is then noted as left).
bool telnet_flush(TelnetSession& session);

// Waits up to timeout_us (-1: until something happens, if anything can) for
// the connection to take what the outbox holds or to bring something, sends
// what it can, and reads what there is while answers are not piling up
// unsent and the read allowance lasts. A viewer whose connection has taken nothing for the
// stall limit is let go here, at once.
void telnet_serve(TelnetSession& session, std::int64_t timeout_us);

// Sends the outbox, waiting up to timeout_ms for the connection to take it
// all; false when it did not.
bool telnet_drain(TelnetSession& session, int timeout_ms);

// Ends the connection for good: the client is told that nothing more comes,
// and once it has taken everything sent (or after timeout_ms) the connection
// is reset, so that a client that would wait for its own input to end, as
// nc does, ends too. What the client sends meanwhile is read and dropped,
// for unread input would make the kernel reset the connection at once and
// throw away what the client has not taken yet.
void telnet_hang_up(TelnetSession& session, int timeout_ms);

// Waits up to timeout_ms for the client to say its window size and terminal
// type, or that it will not.
void telnet_await_options(TelnetSession& session, int timeout_ms);

// Queues one frame, unless the connection is still behind on an earlier one:
// a viewer who falls behind skips frames rather than getting stale ones, and
// one who has taken nothing for the session's stall limit is gone. Renews
// the read allowance for the frame.
void telnet_send_frame(TelnetSession& session, std::string_view frame);

}  // namespace sumbria
