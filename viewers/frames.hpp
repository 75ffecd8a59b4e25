#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "canvas/colour.hpp"
#include "canvas/screen.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// What the viewers that write frames share.

// The window size of the terminal on fd; none if fd is no terminal or the
// terminal reports no size.
std::optional<ScreenSize> window_size(int fd);

// Whether fd is a terminal whose driver sends each newline written to it as
// CR LF (output processing with ONLCR, as a terminal is set by default).
bool terminal_sends_crlf(int fd);

// Makes the screen's frame in its frame buffer: after lead, in colours when
// colours are given.
void frame_make(const Screen& screen, std::string_view lead,
                const std::optional<ColourCodes>& colours);

// Writes bytes to out and flushes it; false, with errno set, when that
// failed. A stream with a file beneath it gets the bytes in one write: its
// buffer would cut a large frame into several, and each would wake whoever
// reads the frames, a terminal or the other end of a pipe.
[[nodiscard]] bool write_whole(std::FILE* out, std::string_view bytes);

// What a frame that could not be written ends the intro with: errno's reason.
[[noreturn]] void frame_write_failed(int error);

// A screen that follows a window takes the window's size, held to the
// limits, when it differs; true when it did, and the screen is then blank.
bool screen_follow(Screen& screen, ScreenSize window, const ViewerLimits& limits);

}  // namespace sumbria
