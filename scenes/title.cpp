#include "scenes/title.hpp"

#include <algorithm>
#include <cstdlib>

#include "canvas/colour.hpp"
#include "effects/wave.hpp"
#include "scenes/palette.hpp"

namespace sumbria {
namespace {

constexpr std::int32_t kStarCount = 256;
constexpr std::int32_t kSwingStep = 8;  // a full swing every 128 frames
constexpr std::int32_t kLogoHalfWidth = 9;
constexpr std::int32_t kLogoColumns = 19;
constexpr std::int32_t kLogoRows = 5;

}  // namespace

TitleScene title_new(const Screen& screen, Random& random) {
  TitleScene scene;
  scene.stars = stars_new(random);
  scene.scroll = scroll_new();
  scroll_set_text(scene.scroll, SCROLL_MESSAGE);
  title_layout(scene, screen);
  // Spawned once the field has the screen's size, so at its real centre.
  stars_set_count(scene.stars, kStarCount, random);
  return scene;
}

void title_layout(TitleScene& scene, const Screen& screen) {
  scene.stars.width = screen.columns;
  scene.stars.height = screen.rows;
  scene.scroll.y = screen.rows * 3 / 4;
  scene.logo_origin_column = screen.columns / 2 - kLogoHalfWidth;
  scene.logo_row = screen.rows / 4;
  scene.swing_amplitude = screen.columns / 2;
}

std::int32_t logo_column(const TitleScene& scene) {
  // The amplitude is at most half the widest screen, so the product fits.
  return ((wave_at(scene.swing_phase) * scene.swing_amplitude) >> 16) + scene.logo_origin_column;
}

void title_draw(const TitleScene& scene, Screen& screen, bool halo) {
  screen_clear(screen, ' ');
  stars_draw(scene.stars, screen);
  const std::int32_t left = logo_column(scene);
  if (halo) {
    // A row above and below, two columns either side: a cell is about
    // twice as tall as it is wide, so the gap looks as wide all round.
    screen_box(screen, left - 2, scene.logo_row - 1, left + kLogoColumns + 1,
               scene.logo_row + kLogoRows, ' ');
  }
  screen_print(screen, left, scene.logo_row, LOGO);
  scroll_draw(scene.scroll);
}

namespace {

// The copper bars' shades, deep copper to gold to white and back, two
// steps a row and one a frame, so that a bright bar rolls down the mark.
constexpr Colour kCopper[] = {
    rgb(160, 70, 30),  rgb(190, 90, 35),   rgb(215, 115, 45),  rgb(235, 145, 60),
    rgb(248, 180, 80), rgb(255, 215, 120), rgb(255, 240, 190), rgb(255, 215, 120),
    rgb(248, 180, 80), rgb(235, 145, 60),  rgb(215, 115, 45),  rgb(190, 90, 35),
};
constexpr std::int64_t kCopperShades = sizeof kCopper / sizeof kCopper[0];

// The title's palette entries: the stars' shades by depth, the copper bars'
// shades, and the hues of the wave along the message.
constexpr PaletteEntry kStarEntries = 1;
constexpr std::int32_t kStarShades = 8;
constexpr PaletteEntry kCopperEntries = kStarEntries + kStarShades;
constexpr PaletteEntry kWaveEntries = kCopperEntries + kCopperShades;
constexpr std::int32_t kWaveHues = 60;  // every 6 degrees
static_assert(kWaveEntries + kWaveHues <= kNoEntry);

std::array<Colour, 256> title_palette() {
  std::array<Colour, 256> palette{};
  for (std::int32_t shade = 0; shade < kStarShades; ++shade) {
    const auto level = static_cast<std::uint32_t>(90 + shade * 23);
    palette[static_cast<std::size_t>(kStarEntries + shade)] =
        rgb(level, level, std::min<std::uint32_t>(255, level + 40));
  }
  for (std::int64_t shade = 0; shade < kCopperShades; ++shade) {
    palette[static_cast<std::size_t>(kCopperEntries + shade)] = bold(kCopper[shade]);
  }
  for (std::int32_t hue = 0; hue < kWaveHues; ++hue) {
    palette[static_cast<std::size_t>(kWaveEntries + hue)] = hue_colour(hue * 6, 550, 1000);
  }
  return palette;
}

// A star's shade by how far it has flown from the centre, in eighths of the
// way to the nearer edge.
PaletteEntry star_entry(std::int32_t x, std::int32_t y, const Screen& screen) {
  const std::int64_t dx = std::abs(x - screen.columns / 2) * 8 / std::max(1, screen.columns / 2);
  const std::int64_t dy = std::abs(y - screen.rows / 2) * 8 / std::max(1, screen.rows / 2);
  const std::int64_t far = std::min<std::int64_t>(std::max(dx, dy), kStarShades - 1);
  return static_cast<PaletteEntry>(kStarEntries + far);
}

}  // namespace

void title_paint(const TitleScene& scene, Screen& screen) {
  static const std::array<Colour, 256> palette = title_palette();
  screen.palette = palette;
  const auto paint = [&screen](std::int32_t x, std::int32_t y, PaletteEntry entry) {
    std::int32_t& cell =
        screen.cells[static_cast<std::size_t>(x) +
                     static_cast<std::size_t>(y) * static_cast<std::size_t>(screen.columns)];
    cell = cell_coloured(cell, entry);
  };
  const auto at = [&screen](std::int32_t x, std::int32_t y) {
    return screen.cells[static_cast<std::size_t>(x) +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(screen.columns)];
  };
  for (const Star& star : scene.stars.stars) {
    const std::int32_t x = star.x >> 16;
    const std::int32_t y = star.y >> 16;
    if (x >= 0 && x < screen.columns && y >= 0 && y < screen.rows && at(x, y) == '*') {
      paint(x, y, star_entry(x, y, screen));
    }
  }
  const std::int32_t left = logo_column(scene);
  for (std::int32_t row = 0; row < kLogoRows; ++row) {
    const std::int32_t y = scene.logo_row + row;
    if (y < 0 || y >= screen.rows || y == scene.scroll.y) {
      continue;
    }
    const auto shade = static_cast<PaletteEntry>(
        kCopperEntries + (scene.scene_tick + 2 * (kCopperShades - row)) % kCopperShades);
    for (std::int32_t x = std::max(left, 0); x < std::min(left + kLogoColumns, screen.columns);
         ++x) {
      if (at(x, y) != ' ') {
        paint(x, y, shade);
      }
    }
  }
  if (scene.scroll.y >= 0 && scene.scroll.y < screen.rows) {
    for (std::int32_t x = 0; x < screen.columns; ++x) {
      const auto hue = static_cast<std::int32_t>(x - scene.scene_tick * 3 / 2);
      paint(x, scene.scroll.y,
            static_cast<PaletteEntry>(kWaveEntries + (hue % kWaveHues + kWaveHues) % kWaveHues));
    }
  }
}

void title_advance(TitleScene& scene) {
  scene.swing_phase = (scene.swing_phase + kSwingStep) % WaveTable::size;
  if (scene.scene_tick % 2 == 1) {
    scroll_step(scene.scroll);
  }
  ++scene.scene_tick;
}

void run_title(Screen& screen, Pacing& pacing, Random& random) {
  TitleScene scene = title_new(screen, random);
  for (;;) {
    if (fit_screen(pacing, screen)) {
      title_layout(scene, screen);
    }
    stars_move(scene.stars, random);
    title_draw(scene, screen, pacing.viewer.in_colour());
    if (pacing.viewer.in_colour()) {
      title_paint(scene, screen);
    }
    if (!frame_step(pacing, screen)) {
      return;
    }
    title_advance(scene);
  }
}

}  // namespace sumbria
