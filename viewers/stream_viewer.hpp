#pragma once

#include <cstdio>
#include <optional>

#include "canvas/colour.hpp"
#include "viewers/viewer.hpp"

namespace sumbria {

// Everything a stream viewer is given.
struct StreamViewerSetup {
  std::FILE* out = stdout;  // where the banner, the dialogue and the frames go
  std::FILE* in = stdin;    // where the answers come from
  ScreenChoice screen = AskSize{};
  // The terminal a following screen reads its size from; not owned.
  int window_fd = -1;
  std::optional<ColourCodes> colours{};  // none: plain frames
};

// Frames written to a stream as they come, scrolling, and nothing else:
// nothing of any terminal is changed, no key is read and no signal handled.
// The intro run in-process by tests and benchmarks plays on one of these.
class StreamViewer final : public Viewer {
 public:
  // Throws UsageError when the screen follows and window_fd reports no size.
  explicit StreamViewer(StreamViewerSetup setup);

  std::FILE* out() override { return setup_.out; }
  std::FILE* in() override { return setup_.in; }
  std::optional<ScreenSize> size() const override;
  ViewerLimits limits() const override { return {}; }
  bool in_colour() const override { return setup_.colours.has_value(); }
  bool fit(Screen& screen) override;
  void show(const Screen& screen) override;
  bool wait_until(Clock& clock, std::int64_t deadline_us) override;

 private:
  StreamViewerSetup setup_;
  ScreenSize window_;  // the window's size when last looked at, for a screen that follows
};

}  // namespace sumbria
