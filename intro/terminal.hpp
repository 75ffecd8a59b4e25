#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "canvas/colour.hpp"
#include "canvas/screen.hpp"
#include "intro/dialogue.hpp"
#include "intro/telnet.hpp"
#include "music/clock.hpp"

namespace sumbria {

// How the screen takes its size: asked for in the dialogue, given, or the
// terminal's own, followed whenever it changes.
struct AskSize {};
struct FixedSize {
  ScreenSize size;
};
struct FollowSize {};
using ScreenChoice = std::variant<AskSize, FixedSize, FollowSize>;

// When the frames are in colour: never, always, or when standard output is
// a terminal that shows colours and NO_COLOR does not ask for none.
enum class ColourWhen { never, always, automatic };

// What the command line asks of the terminal.
struct TerminalOptions {
  ScreenChoice screen = AskSize{};
  bool alternate_screen = false;
  ColourWhen colour = ColourWhen::never;
  // Which keys end the show: q and Q, or any key at all (a screensaver's).
  bool any_key_quits = false;
  // Standard input and output are one telnet connection to a viewer.
  bool telnet = false;
  // The program ends, with status 0, this many seconds after it starts.
  std::optional<unsigned> time_limit_s;
};

// terminfo's sequences for taking a terminal over and giving it back.
struct TerminalControl {
  std::string enter;       // the alternate screen, the cursor hidden, the screen cleared
  std::string leave;       // the cursor shown, the main screen back as it was
  std::string home;        // the cursor to the top left corner
  std::string clear_home;  // the screen cleared, the cursor in the top left corner
};

// The terminal the show is played on, and everything the intro changes about
// it: the size the screen takes, the alternate screen with its cursor
// hidden, the keys read during the show, the signals that end or stop the
// program, and the way out. Every change to the terminal is made here and
// undone here, on every way out, so the scenes only ever draw into a Screen.
class Terminal {
 public:
  // Frames written to out as they come, scrolling, at the size screen
  // gives; a size that follows is read from the terminal on window_fd.
  // Nothing of any terminal is changed and no signal is handled: the
  // intro run in-process by tests and benchmarks plays on one of these.
  // The frames are in colour when colours are given. Throws UsageError when
  // screen follows and window_fd reports no size.
  Terminal(std::FILE* out, ScreenChoice screen, int window_fd = -1,
           std::optional<ColourCodes> colours = std::nullopt);

  // The program's own terminal: standard output, whose size is followed
  // there or on the process's terminal, taken over with the alternate
  // screen if options ask for it. From now on Ctrl-C, SIGTERM, SIGHUP and
  // SIGQUIT leave the terminal tidy and then end the program as their
  // default action would, so that a shell sees the usual status (130,
  // 143, ...); a signal that the program was started with ignored stays
  // ignored. Throws UsageError when the terminal cannot do what options ask.
  // With options.telnet the terminal is a viewer's telnet connection on
  // standard input and output instead: its window followed once the client
  // says it (a second is waited for that), its keys read, its terminal type
  // deciding colour. With a time limit, the program ends with status 0 when
  // the limit is reached, wherever it is.
  static std::unique_ptr<Terminal> open(const TerminalOptions& options);

  // Gives back what was taken. After frames that scrolled on a terminal,
  // the cursor is left at the end of the last one: a newline then puts the
  // shell's prompt on a line of its own.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Where the banner, the dialogue and the frames go.
  std::FILE* out() const { return out_; }

  // Where the dialogue's answers come from: standard input, or what a
  // telnet viewer types with every line end made a newline.
  std::FILE* in() const { return in_; }

  // The screen and the rate held to what the terminal allows: a telnet
  // viewer's at most 1000 x 500 cells and 100 frames a second, whatever
  // the viewer's window or answers ask for.
  ScreenSize limit(ScreenSize size) const;
  std::int32_t limit_rate(std::int32_t frames_per_second) const;

  // Whether a telnet viewer has ended the show, by asking or by leaving:
  // whatever stopped then is no failure.
  bool viewer_left() const;

  // Whether the frames are shown in the colours the scenes paint.
  bool in_colour() const { return colours_.has_value(); }

  // The size the screen starts with, given or followed; none when the
  // dialogue is to ask for it.
  std::optional<ScreenSize> size() const;

  // Takes the terminal over for the show, where the options ask for it:
  // called once whatever is to stay on the main screen has been written.
  // While the program is stopped (Ctrl-Z) the terminal is given back, and
  // taken over again when it continues.
  void begin_show();

  // From the first frame on, reads the keyboard where standard input is a
  // terminal: what is typed is neither echoed into the frames nor left for
  // the shell, and the keys that end the show end it. The terminal's modes
  // are put back on every way out and while the program is stopped.
  void take_keys();

  // Waits until the clock reaches deadline_us; false, at once, when a key
  // that ends the show is pressed meanwhile (or was before).
  [[nodiscard]] bool wait_until(Clock& clock, std::int64_t deadline_us);

  // Called before each frame is drawn. A screen that follows the terminal
  // takes the terminal's size when it has changed and is then blank: true
  // then, and the scene lays itself out again for the new size.
  bool fit(Screen& screen);

  // Writes the finished screen as the next frame. Throws IntroError when it
  // cannot be written.
  void show(const Screen& screen);

 private:
  Terminal(std::FILE* out, ScreenChoice screen, int window_fd, bool owns_window_fd,
           std::optional<ColourCodes> colours);
  // What leaves the terminal as it was, before the given bytes.
  std::string tidy(std::string_view bytes) const;
  std::string_view frame_lead() const;
  // Reads every key pressed so far; true when one of them ends the show.
  bool read_keys();
  void handle_stops();
  static std::unique_ptr<Terminal> open_telnet(const TerminalOptions& options);
  bool read_telnet();

  std::FILE* out_;
  std::FILE* in_ = stdin;
  std::unique_ptr<TelnetSession> telnet_;  // set: the terminal is a telnet viewer's
  bool owns_streams_ = false;              // in_ and out_ were opened here
  ScreenChoice screen_;
  int window_fd_;  // the terminal whose size matters, or -1
  bool owns_window_fd_ = false;
  std::optional<ScreenSize> window_;  // its size when last looked at
  bool handles_signals_ = false;
  bool any_key_quits_ = false;
  bool keys_taken_ = false;
  bool stops_handled_ = false;
  int keys_fd_ = -1;                        // where keys are read from, or -1
  bool quit_ = false;                       // a key that ends the show was pressed
  std::optional<TerminalControl> control_;  // set: the show takes the alternate screen
  std::optional<ColourCodes> colours_;
  bool taken_ = false;
  bool fresh_ = true;  // the next frame is the first, or the first after the terminal changed
  bool frames_shown_ = false;
  ScreenSize largest_{kMaxColumns, kMaxRows};
  std::int32_t fastest_ = kMaxFramesPerSecond;
  bool gone_ = false;  // the socket on standard output was closed by its other end
};

// The sequences of the terminal that TERM names, looked up for the one on
// fd. Throws UsageError when TERM names no known terminal or the terminal
// has no alternate screen, no invisible cursor or no way home.
TerminalControl terminal_control(int fd);

// The colour sequences of the terminal that TERM names, for the one on fd,
// at the depth it shows (direct colour where COLORTERM says truecolor or
// 24bit); none when it shows no colours. Forced, a terminal that terminfo
// does not know or gives no colours is given the standard 8.
std::optional<ColourCodes> terminal_colours(int fd, bool forced);

// The same for a terminal named, not by TERM: a telnet viewer's, for whom
// COLORTERM, which describes the program's own terminal, says nothing.
std::optional<ColourCodes> terminal_colours_named(const std::string& name, int fd, bool forced,
                                                  bool direct_allowed);

}  // namespace sumbria
