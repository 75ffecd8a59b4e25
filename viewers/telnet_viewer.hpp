#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "canvas/colour.hpp"
#include "viewers/telnet_session.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// What is asked of a telnet viewer's show.
struct TelnetViewerOptions {
  // A size of its own, or else the viewer's window, followed, or the
  // dialogue's answer when the client does not say.
  ScreenChoice screen = AskSize{};
  ColourWhen colour = ColourWhen::never;
  bool any_key_quits = false;
  // How long a question waits for a viewer's answer.
  std::int64_t silence_limit_us = 60'000'000;
};

// A viewer at the other end of a telnet connection, as inetd or a systemd
// socket unit hands one to the program on standard input and output: the
// client asked for its window and terminal type, its window followed, its
// keys read, a slow viewer's frames skipped, and one who stalls or leaves the
// questions unanswered let go.
class TelnetViewer final : public Viewer {
 public:
  // Greets the client on the connection and waits up to a second for it to
  // say its window size and terminal type, which decides colour. From now
  // on the signals that end the program leave the connection tidy. Throws
  // IntroError when there is no memory for the connection.
  static std::unique_ptr<TelnetViewer> open(const TelnetViewerOptions& options,
                                            int in_fd = STDIN_FILENO, int out_fd = STDOUT_FILENO);

  // Sends what is still to be sent (the answer to Ctrl-C's TIMING-MARK
  // among it, for the client to show that the connection closed), waiting a
  // moment for a slow viewer.
  ~TelnetViewer() override;
  TelnetViewer(const TelnetViewer&) = delete;
  TelnetViewer& operator=(const TelnetViewer&) = delete;

  // The dialogue's streams: what the viewer types, with every line end made
  // a newline, and text sent as the network virtual terminal shows it.
  std::FILE* out() override { return out_; }
  std::FILE* in() override { return in_; }
  std::optional<ScreenSize> size() const override;
  ViewerLimits limits() const override;
  bool in_colour() const override { return colours_.has_value(); }
  void take_keys() override;
  bool fit(Screen& screen) override;
  void show(const Screen& screen) override;
  bool wait_until(Clock& clock, std::int64_t deadline_us) override;
  bool left() const override { return session_->end != TelnetEnd::none; }

 private:
  TelnetViewer(std::unique_ptr<TelnetSession> session, ScreenChoice screen,
               std::optional<ColourCodes> colours, std::FILE* in, std::FILE* out);

  const std::unique_ptr<TelnetSession> session_;
  const ScreenChoice screen_;
  const std::optional<ColourCodes> colours_;
  std::FILE* const in_;   // owned
  std::FILE* const out_;  // owned
};

}  // namespace sumbria
