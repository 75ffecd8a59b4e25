/*
 * Turns terminfo entries into the escape strings the program writes: screen control for the
 * terminal named by TERM, and colour codes for a type the caller names. Both functions first call
 * setupterm, which selects the process-wide entry that each later capability lookup reads, so
 * lookups must follow it. Missing screen control throws UsageError, while missing colour yields
 * nullopt unless colour is forced.
 */
#include "viewers/terminfo.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/failure.hpp"

// terminfo's header defines a macro for every capability (columns and lines
// among them), so it comes last, in this file alone.
#include <term.h>

namespace sumbria {
namespace {

// A string capability of the terminal set up last, empty when it has none.
std::string capability(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr answers null for an absent capability and -1 for a name that is no string capability;
  // neither may reach the string constructor.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
    return {};
  }
  return value;
}

}  // namespace

TerminalControl terminal_control(int fd) {
  const char* name = std::getenv("TERM");
  // Given somewhere to put its status, setupterm returns an error instead of printing a message
  // and exiting the program.
  int status = 0;
  if (name == nullptr || *name == '\0') {
    throw UsageError("TERM is not set, so the terminal's alternate screen is unknown");
  }
  if (setupterm(name, fd, &status) != 0) {
    throw UsageError(std::string("the terminal type '") + name + "' is unknown");
  }
  const std::string enter_screen = capability("smcup");
  const std::string leave_screen = capability("rmcup");
  const std::string hide_cursor = capability("civis");
  const std::string show_cursor = capability("cnorm");
  std::string home = capability("home");
  // Without home, cup for row 0, column 0 does the same.
  if (home.empty()) {
    const std::string move = capability("cup");
    if (!move.empty()) {
      home = tparm(move.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
  }
  if (enter_screen.empty() || leave_screen.empty() || hide_cursor.empty() || show_cursor.empty() ||
      home.empty()) {
    throw UsageError(std::string("the terminal '") + name +
                     "' has no alternate screen, invisible cursor or cursor addressing");
  }
  std::string clear_home = capability("clear");
  // ed erases from the cursor to the end of the screen, so home has to come first.
  if (clear_home.empty()) {
    clear_home = home + capability("ed");
  }
  // The alternate screen is entered before clearing, so what the normal screen held survives.
  return TerminalControl{enter_screen + hide_cursor + clear_home, show_cursor + leave_screen, home,
                         clear_home};
}

std::optional<ColourCodes> terminal_colours(ColourWhen when, const std::string& name, int fd,
                                            bool direct_allowed) {
  if (when == ColourWhen::never) {
    return std::nullopt;
  }
  // ColourWhen::always overrides both NO_COLOR and an unknown terminal type.
  const bool forced = when == ColourWhen::always;
  if (const char* no_colour = std::getenv("NO_COLOR");
      !forced && no_colour != nullptr && *no_colour != '\0') {
    return std::nullopt;
  }
  int status = 0;
  const bool known = !name.empty() && setupterm(name.c_str(), fd, &status) == 0;
  const int count = known ? tigetnum("colors") : -1;
  const std::string setaf = known ? capability("setaf") : std::string();
  ColourCodes codes;
  if (count >= 8 && !setaf.empty()) {
    // Counts in between round down: 88 colours give 8 codes and basic depth.
    const int shown = count >= 256 ? 256 : 8;
    for (int index = 0; index < shown; ++index) {
      codes.setaf[static_cast<std::size_t>(index)] =
          tparm(setaf.c_str(), index, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    codes.depth = count >= 256 ? ColourDepth::indexed : ColourDepth::basic;
    codes.reset = capability("sgr0");
    codes.bold = capability("bold");
  } else if (forced) {
    // What every colour terminal since the VT241 understands.
    for (int index = 0; index < 8; ++index) {
      codes.setaf[static_cast<std::size_t>(index)] = "\x1b[3" + std::to_string(index) + "m";
    }
  } else {
    return std::nullopt;
  }
  if (codes.reset.empty()) {
    codes.reset = "\x1b[0m";
  }
  const char* colour_term = std::getenv("COLORTERM");
  if (direct_allowed && colour_term != nullptr &&
      (std::string_view(colour_term) == "truecolor" || std::string_view(colour_term) == "24bit")) {
    // Only the depth changes; the indexed codes and reset stay filled in.
    codes.depth = ColourDepth::direct;
  }
  return codes;
}

}  // namespace sumbria
