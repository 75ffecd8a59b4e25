/*
 * Plays frames on a plain stream: each is composed in the screen's own buffer, then written whole.
 * A fixed size is returned as given, and a followed one comes from window_, which the constructor
 * fills and fit refreshes. With neither, size is empty and the caller has to find one.
 */
#include "viewers/stream_viewer.hpp"

#include <cerrno>
#include <utility>

#include "common/failure.hpp"
#include "viewers/frames.hpp"

namespace sumbria {

StreamViewer::StreamViewer(StreamViewerSetup setup) : setup_(std::move(setup)) {
  if (std::holds_alternative<FollowSize>(setup_.screen)) {
    const std::optional<ScreenSize> window = window_size(setup_.window_fd);
    if (!window) {
      throw UsageError("a screen that follows its window needs a terminal to follow");
    }
    window_ = *window;
  }
}

std::optional<ScreenSize> StreamViewer::size() const {
  if (const auto* fixed = std::get_if<FixedSize>(&setup_.screen)) {
    return fixed->size;
  }
  if (std::holds_alternative<FollowSize>(setup_.screen)) {
    return limit_size(limits(), window_);
  }
  return std::nullopt;
}

bool StreamViewer::fit(Screen& screen) {
  if (!std::holds_alternative<FollowSize>(setup_.screen)) {
    return false;
  }
  // A terminal that reports no size for a moment keeps the last one.
  window_ = window_size(setup_.window_fd).value_or(window_);
  return screen_follow(screen, window_, limits());
}

void StreamViewer::show(const Screen& screen) {
  frame_make(screen, kScrollingLead, setup_.colours);
  if (!write_whole(setup_.out, screen.frame_buffer)) {
    // errno is read straight after the failed write, before another call can change it.
    frame_write_failed(errno);
  }
}

bool StreamViewer::wait_until(Clock& clock, std::int64_t deadline_us) {
  // A deadline already past costs no sleep, so a late frame follows at once.
  if (deadline_us > clock.now_us()) {
    clock.sleep_until_us(deadline_us);
  }
  return true;
}

}  // namespace sumbria
