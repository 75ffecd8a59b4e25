#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <variant>

#include "canvas/screen.hpp"
#include "common/clock.hpp"
#include "common/limits.hpp"

namespace sumbria {

// How the screen takes its size: asked for in the dialogue, given, or the
// viewer's own window, followed whenever it changes.
struct AskSize {};
struct FixedSize {
  ScreenSize size;
};
struct FollowSize {};
using ScreenChoice = std::variant<AskSize, FixedSize, FollowSize>;

// When the frames are in colour: never, always, or when the viewer shows
// colours and NO_COLOR does not ask for none.
enum class ColourWhen { never, always, automatic };

// The largest screen and the fastest rate a viewer is shown, whatever its
// window or its answers ask for.
struct ViewerLimits {
  ScreenSize largest{kMaxColumns, kMaxRows};
  std::int32_t fastest = kMaxFramesPerSecond;
};

inline ScreenSize limit_size(const ViewerLimits& limits, ScreenSize size) {
  return {std::min(size.columns, limits.largest.columns), std::min(size.rows, limits.largest.rows)};
}

inline std::int32_t limit_rate(const ViewerLimits& limits, std::int32_t frames_per_second) {
  return std::min(frames_per_second, limits.fastest);
}

// Whoever watches the show: where the banner, the dialogue and the frames go,
// the size the screen takes, and the keys that end the show. The intro, its
// pacing and its scenes see a viewer only through this; each kind of viewer
// owns whatever it changes of the world and gives it back when destroyed.
class Viewer {
 public:
  virtual ~Viewer() = default;

  // Where the banner and the dialogue are written, and the answers read.
  virtual std::FILE* out() = 0;
  virtual std::FILE* in() = 0;

  // The size the screen starts with, given or followed, within the limits;
  // none when the dialogue is to ask for it.
  virtual std::optional<ScreenSize> size() const = 0;
  virtual ViewerLimits limits() const = 0;

  // Whether the frames are shown in the colours the scenes paint.
  virtual bool in_colour() const = 0;

  // Called once, when whatever is to stay outside the show (the music's
  // reports) has been written and before the banner.
  virtual void begin_show() {}

  // Called once, after the dialogue and before the first frame: from now on
  // what the viewer types is keys, never shown.
  virtual void take_keys() {}

  // Called before each frame is drawn. A screen that follows the viewer's
  // window takes its size when it has changed and is then blank: true then,
  // and the scene lays itself out again for the new size.
  virtual bool fit(Screen& screen) = 0;

  // Shows the finished screen as the next frame. Throws IntroError when it
  // cannot be written.
  virtual void show(const Screen& screen) = 0;

  // Waits until the clock reaches deadline_us; false, at once, when the
  // viewer has asked to end the show (a key, before or meanwhile) or left.
  [[nodiscard]] virtual bool wait_until(Clock& clock, std::int64_t deadline_us) = 0;

  // Whether the viewer has ended the show, by asking or by leaving: whatever
  // stopped then is no failure.
  virtual bool left() const { return false; }
};

}  // namespace sumbria
