#pragma once

#include <optional>
#include <string>

#include "canvas/colour.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// terminfo's sequences for taking a terminal over and giving it back.
struct TerminalControl {
  std::string enter;       // the alternate screen, the cursor hidden, the screen cleared
  std::string leave;       // the cursor shown, the main screen back as it was
  std::string home;        // the cursor to the top left corner
  std::string clear_home;  // the screen cleared, the cursor in the top left corner
};

// The sequences of the terminal that TERM names, looked up for the one on
// fd. Throws UsageError when TERM names no known terminal or the terminal
// has no alternate screen, no invisible cursor or no way home.
TerminalControl terminal_control(int fd);

// The colours that frames are shown in on the terminal of the given name
// (empty: unknown), for the one on fd, as `when` asks: none for never, nor
// for automatic when NO_COLOR is set and not empty or the terminal shows no
// colours; with always, a terminal that terminfo does not know or gives no
// colours is given the standard 8. Direct colour only where allowed and
// COLORTERM says truecolor or 24bit: it describes the program's own
// terminal, and says nothing of a telnet viewer's.
std::optional<ColourCodes> terminal_colours(ColourWhen when, const std::string& name, int fd,
                                            bool direct_allowed);

}  // namespace sumbria
