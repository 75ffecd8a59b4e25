/*
 * Covers the steps around showing a frame: reading the window's size, fitting the screen to it,
 * composing the frame in the screen's own buffer and writing it out.
 */
#include "viewers/frames.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/failure.hpp"

namespace sumbria {

std::optional<ScreenSize> window_size(int fd) {
  winsize window{};
  // A terminal can answer the query with zeros when it was never given a size, so a zero counts as
  // no size.
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) {
    return std::nullopt;
  }
  return ScreenSize{window.ws_col, window.ws_row};
}

bool terminal_sends_crlf(int fd) {
  termios modes{};
  return tcgetattr(fd, &modes) == 0 && (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
}

void frame_make(const Screen& screen, std::string_view lead,
                const std::optional<ColourCodes>& colours) {
  if (colours) {
    screen_frame_coloured(screen, screen.frame_buffer, lead, *colours);
  } else {
    screen_frame(screen, screen.frame_buffer, lead);
  }
}

bool write_whole(std::FILE* out, std::string_view bytes) {
  const int fd = fileno(out);
  // A stream in memory has no descriptor, so its bytes go through stdio.
  if (fd < 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    return std::fflush(out) == 0 && !std::ferror(out);
  }
  // The write below bypasses the stream's buffer, so what it already holds must go out first to
  // keep the order.
  if (std::fflush(out) != 0) {
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void frame_write_failed(int error) {
  throw IntroError(std::string("cannot write a frame to standard output: ") + std::strerror(error) +
                   ".");
}

bool screen_follow(Screen& screen, ScreenSize window, const ViewerLimits& limits) {
  // The limits come before the comparison, so a window change that leaves the limited size the
  // same does not blank the screen.
  const ScreenSize size = limit_size(limits, window);
  if (size == ScreenSize{screen.columns, screen.rows}) {
    return false;
  }
  screen_resize(screen, size.columns, size.rows);
  return true;
}

}  // namespace sumbria
