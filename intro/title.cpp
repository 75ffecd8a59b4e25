/*
 * Runs the title scene as a loop that moves the stars, draws, hands the frame to the pacing and
 * then advances the animation. The scene keeps positions derived from the screen's size, so
 * title_layout must run again whenever that size changes, before the next move and draw.
 */
#include "intro/title.hpp"

#include "effects/wave.hpp"

namespace sumbria {
namespace {

constexpr std::int32_t kStarCount = 256;
constexpr std::int32_t kSwingStep = 8;  // a full swing every 128 frames
constexpr std::int32_t kLogoHalfWidth = 9;

}  // namespace

TitleScene title_new(const Screen& screen, Random& random) {
  TitleScene scene;
  scene.stars = stars_new(random);
  scene.scroll = scroll_new();
  scroll_set_text(scene.scroll, SCROLL_MESSAGE);
  // Comes after scroll_new, whose result replaces the whole scroll and would discard the row set
  // here.
  title_layout(scene, screen);
  // Spawned once the field has the screen's size, so at its real centre.
  stars_set_count(scene.stars, kStarCount, random);
  return scene;
}

void title_layout(TitleScene& scene, const Screen& screen) {
  scene.stars.width = screen.columns;
  scene.stars.height = screen.rows;
  // Multiplied before dividing to keep the fraction: 25 rows give 75 / 4 = 18, not 6 * 3.
  scene.scroll.y = screen.rows * 3 / 4;
  scene.logo_origin_column = screen.columns / 2 - kLogoHalfWidth;
  scene.logo_row = screen.rows / 4;
  scene.swing_amplitude = screen.columns / 2;
}

void title_draw(const TitleScene& scene, Screen& screen) {
  screen_clear(screen, ' ');
  stars_draw(scene.stars, screen);
  // The amplitude is at most half the widest screen, so the product fits.
  const std::int32_t swing = (wave_at(scene.swing_phase) * scene.swing_amplitude) >> 16;
  screen_print(screen, scene.logo_origin_column + swing, scene.logo_row, LOGO);
  scroll_draw(scene.scroll);
}

void title_advance(TitleScene& scene) {
  scene.swing_phase = (scene.swing_phase + kSwingStep) % WaveTable::size;
  // Only odd ticks move the scroller, so it steps at half the frame rate.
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
    title_draw(scene, screen);
    if (!frame_step(pacing, screen)) {
      return;
    }
    title_advance(scene);
  }
}

}  // namespace sumbria
