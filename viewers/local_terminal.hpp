#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/colour.hpp"
#include "viewers/recording.hpp"
#include "viewers/terminfo.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// What is asked of the program's own terminal.
struct LocalTerminalOptions {
  ScreenChoice screen = AskSize{};
  bool alternate_screen = false;
  ColourWhen colour = ColourWhen::never;
  // Which keys end the show: q and Q, or any key at all (a screensaver's).
  bool any_key_quits = false;
};

// The terminal the program was started in, on standard input and output, and
// everything the intro changes about it: the size the screen takes, the
// alternate screen with its cursor hidden, the keys read during the show,
// the signals that end or stop the program, and the way out. Every change to
// the terminal is made here and undone here, on every way out, so the scenes
// only ever draw into a Screen. Everything that goes to standard output goes
// through here, and into the recording when there is one.
class LocalTerminal final : public Viewer {
 public:
  // Standard output, whose size is followed there or on the process's
  // terminal, taken over with the alternate screen if options ask for it,
  // and recorded if a recording is given (published here, once nothing can
  // refuse the run any more). From now on Ctrl-C, SIGTERM, SIGHUP and SIGQUIT
  // leave the terminal tidy and then end the program as their default action
  // would. Throws UsageError when the terminal cannot do what options ask.
  static std::unique_ptr<LocalTerminal> open(const LocalTerminalOptions& options,
                                             std::unique_ptr<Recording> recording = nullptr);

  // Gives back what was taken. After frames that scrolled on a terminal,
  // the cursor is left at the end of the last one: a newline then puts the
  // shell's prompt on a line of its own.
  ~LocalTerminal() override;
  LocalTerminal(const LocalTerminal&) = delete;
  LocalTerminal& operator=(const LocalTerminal&) = delete;

  // A stream of its own onto standard output, buffered as standard output
  // would be, so that the banner and the dialogue go out (and are recorded)
  // as everything else does.
  std::FILE* out() override { return out_; }
  std::FILE* in() override { return stdin; }
  std::optional<ScreenSize> size() const override;
  ViewerLimits limits() const override { return {}; }
  bool in_colour() const override { return colours_.has_value(); }

  // Takes the terminal over for the show, where the options ask for it.
  // While the program is stopped (Ctrl-Z) the terminal is given back, and
  // taken over again when it continues.
  void begin_show() override;

  // Reads the keyboard where standard input is a terminal: what is typed is
  // neither echoed into the frames nor left for the shell, and the keys that
  // end the show end it. The terminal's modes are put back on every way out
  // and while the program is stopped.
  void take_keys() override;

  bool fit(Screen& screen) override;
  void show(const Screen& screen) override;
  bool wait_until(Clock& clock, std::int64_t deadline_us) override;
  bool left() const override { return gone_; }

 private:
  LocalTerminal(const LocalTerminalOptions& options, int window_fd,
                std::optional<TerminalControl> control, std::optional<ColourCodes> colours,
                std::unique_ptr<Recording> recording);
  // Writes bytes to standard output, as the one writer it has, and records
  // each piece as it went out; false, with errno set, when a write failed.
  // The signals that write to standard output wait until it is done, and a
  // signal that ends the program breaks it off.
  bool write_out(std::string_view bytes);
  static ssize_t write_stream(void* terminal, const char* data, std::size_t size);
  // What leaves the terminal as it was, before the given bytes.
  std::string tidy(std::string_view bytes) const;
  std::string_view frame_lead() const;
  // Reads every key pressed so far; true when one of them ends the show.
  bool read_keys();
  void handle_stops();

  const ScreenChoice screen_;
  const bool any_key_quits_;
  const int window_fd_;  // the terminal whose size matters, or -1; ours to close when above 2
  const std::optional<TerminalControl> control_;  // set: the show takes the alternate screen
  const std::optional<ColourCodes> colours_;
  const std::unique_ptr<Recording> recording_;  // null: nothing recorded
  std::FILE* const out_;                        // writes through write_out
  std::optional<ScreenSize> window_;            // its size when last looked at
  int keys_fd_ = -1;                            // where keys are read from, or -1
  bool keys_taken_ = false;                     // the keyboard's modes are the show's
  bool stops_handled_ = false;
  bool taken_ = false;  // the alternate screen is up
  bool fresh_ = true;   // the next frame is the first, or the first after the terminal changed
  bool frames_shown_ = false;
  bool quit_ = false;  // a key that ends the show was pressed
  bool gone_ = false;  // the socket on standard output was closed by its other end
};

}  // namespace sumbria
