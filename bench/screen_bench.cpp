// The canvas operations and one whole frame of each scene, each at 80x25 and
// 400x200, next to the floor: the same number of bytes written with one
// fwrite and one flush. bench/run prints every figure as a multiple of the
// floor's for the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/drain.hpp"
#include "bench/floor.hpp"
#include "canvas/colour.hpp"
#include "canvas/screen.hpp"
#include "effects/wave.hpp"
#include "intro/assets.hpp"
#include "scenes/map_pan.hpp"
#include "scenes/running_man.hpp"
#include "scenes/title.hpp"

namespace sumbria {
namespace {

// Loads on the first call and then lives until the program ends, so later calls pay only for the
// check that it is made.
const Assets& assets() {
  static const Assets loaded = load_assets(SUMBRIA_ASSETS);
  return loaded;
}

// Reads the first two benchmark arguments as columns and rows, so a benchmark that uses it must be
// registered with at least those two.
Screen sized(const benchmark::State& state) {
  Screen screen;
  screen_resize(screen, static_cast<std::int32_t>(state.range(0)),
                static_cast<std::int32_t>(state.range(1)));
  return screen;
}

// Takes a frame as one byte a cell, so 80x25 counts 2000 bytes an iteration. Call it after the
// loop, when the iteration count is final.
void count_frames(benchmark::State& state, const Screen& screen) {
  state.SetBytesProcessed(state.iterations() * std::int64_t{screen.columns} * screen.rows);
}

void floor(benchmark::State& state) {
  // Composed before the loop, so the timing covers only the write and the flush.
  const std::string frame = floor_frame(static_cast<std::int32_t>(state.range(0)),
                                        static_cast<std::int32_t>(state.range(1)));
  DrainedPipe pipe;
  for (auto _ : state) {
    floor_present(frame, pipe.stream());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

void screen_clear(benchmark::State& state) {
  Screen screen = sized(state);
  std::int32_t value = ' ';
  for (auto _ : state) {
    screen_clear(screen, value);
    // Flips between 32, a space, and 33, so no clear stores the value that the one before it left.
    value ^= 1;
    // Makes the compiler treat the cells as read, or it could drop stores that nothing else here
    // looks at.
    benchmark::DoNotOptimize(screen.cells.data());
  }
}

// The map where the pan puts it, walking the pan's whole path of positions,
// drawn by print(screen, column, row, pan).
template <typename Print>
void walk_the_map(benchmark::State& state, Print print) {
  Screen screen = sized(state);
  Random random;
  const MapPan pan = map_pan_new(assets().map_text, random);
  std::int32_t phase = 0;
  for (auto _ : state) {
    // Centres the map, then shifts it by the wave in 256ths of a cell. A map wider than the screen
    // starts left of it: 100 columns on 80 give (80 - 100) / 2 = -10 before the shift, so print
    // must cope with negative positions.
    const std::int32_t column = (screen.columns - pan.map_width) / 2 + (wave_at(phase * 6) >> 8);
    const std::int32_t row = (screen.rows - pan.map_height) / 2 + (wave_at(phase * 4) >> 8);
    print(screen, column, row, pan);
    benchmark::DoNotOptimize(screen.cells.data());
    // Phase stays within 0 to 1023, so the arguments to wave_at reach at most 6138 for the column
    // and 4092 for the row.
    phase = (phase + 1) % 1024;
  }
}

void screen_print_map(benchmark::State& state) {
  walk_the_map(state, [](Screen& screen, std::int32_t x, std::int32_t y, const MapPan& pan) {
    screen_print(screen, x, y, pan.map_text);
  });
}

// The same walk through the map cut into lines once, as the pan draws it.
void screen_print_block_map(benchmark::State& state) {
  walk_the_map(state, [](Screen& screen, std::int32_t x, std::int32_t y, const MapPan& pan) {
    screen_print_block(screen, x, y, pan.map_lines);
  });
}

// The screen is filled once and never changes in the loop, so each iteration costs the presenting
// alone, through a pipe to another process.
void screen_present_pipe(benchmark::State& state) {
  Screen screen = sized(state);
  screen_print(screen, 0, 0, assets().map_text);
  DrainedPipe pipe;
  for (auto _ : state) {
    screen_present(screen, pipe.stream());
  }
  count_frames(state, screen);
}

// The same presenting as screen_present_pipe, but into memory: the gap between the two is what the
// pipe and its reader add.
void screen_present_memory(benchmark::State& state) {
  Screen screen = sized(state);
  screen_print(screen, 0, 0, assets().map_text);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  for (auto _ : state) {
    // Back to the start, so the stream holds one frame and stops growing.
    std::rewind(out);
    screen_present(screen, out);
  }
  // Closing comes first, as the stream may still move or update the buffer until then; afterwards
  // the buffer belongs to the caller, who must free it.
  std::fclose(out);
  std::free(buffer);
  count_frames(state, screen);
}

// Advances after presenting, so the first iteration shows the pan as map_pan_new made it.
void scene_map_frame(benchmark::State& state) {
  Screen screen = sized(state);
  Random random;
  MapPan pan = map_pan_new(assets().map_text, random);
  DrainedPipe pipe;
  for (auto _ : state) {
    map_pan_draw(pan, screen);
    screen_present(screen, pipe.stream());
    map_pan_advance(pan);
  }
  count_frames(state, screen);
}

void scene_running_man_frame(benchmark::State& state) {
  Screen screen = sized(state);
  DrainedPipe pipe;
  std::int64_t frame = 0;
  for (auto _ : state) {
    // The frame number keeps counting up across iterations and is not wrapped here.
    running_man_draw(assets().run_pictures, frame++, screen);
    screen_present(screen, pipe.stream());
  }
  count_frames(state, screen);
}

void scene_title_frame(benchmark::State& state) {
  // The scroll draws on the screen made last by screen_new.
  const auto screen = screen_new();
  // Resized before title_new is given the screen, so the scene is built for the size under test.
  screen_resize(*screen, static_cast<std::int32_t>(state.range(0)),
                static_cast<std::int32_t>(state.range(1)));
  // The fixed seed makes title_new and stars_move draw on the same random sequence in every run.
  Random random(1);
  TitleScene scene = title_new(*screen, random);
  DrainedPipe pipe;
  for (auto _ : state) {
    stars_move(scene.stars, random);
    title_draw(scene, *screen);
    screen_present(*screen, pipe.stream());
    title_advance(scene);
  }
  count_frames(state, *screen);
}

// A scene's frame in colour, or plain, as --color=always shows it on a
// 256-colour terminal: drawn, painted and written. Counts the bytes a frame
// takes.
const ColourCodes& xterm_codes() {
  static const ColourCodes codes = [] {
    ColourCodes made;
    made.depth = ColourDepth::indexed;
    for (std::size_t i = 0; i < made.setaf.size(); ++i) {
      // Index 208 becomes ESC[38;5;208m. Three digits make 11 bytes, which fits the 40 that the
      // coloured frame writer holds for each entry, so its short copying path is the one measured.
      made.setaf[i] = "\x1b[38;5;" + std::to_string(i) + "m";
    }
    made.reset = "\x1b(B\x1b[m";
    made.bold = "\x1b[1m";
    return made;
  }();
  return codes;
}

// Runs draw, then writes the screen in colour or plain as the third argument says. In colour, draw
// must leave the screen painted, since the frame is built from its cells and palette right after.
template <typename Draw>
void colour_frames(benchmark::State& state, Screen& screen, Draw draw) {
  const bool coloured = state.range(2) != 0;
  DrainedPipe pipe;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    draw(coloured);
    if (coloured) {
      // Builds into the screen's own buffer, which keeps its allocation from one iteration to the
      // next, so the steady state is measured and not the first growth.
      screen_frame_coloured(screen, screen.frame_buffer, kScrollingLead, xterm_codes());
      std::fwrite(screen.frame_buffer.data(), 1, screen.frame_buffer.size(), pipe.stream());
      std::fflush(pipe.stream());
      // Added up frame by frame because a coloured frame's length depends on how often the colour
      // changes.
      bytes += static_cast<std::int64_t>(screen.frame_buffer.size());
    } else {
      screen_present(screen, pipe.stream());
      bytes += std::int64_t{screen.columns} * screen.rows;
    }
  }
  // An average over the run: two frames of 3000 and 3400 bytes report 3200. The lower bound of 1
  // keeps the division defined when no iteration ran.
  state.counters["bytes_per_frame"] =
      static_cast<double>(bytes) /
      static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

void colour_map_frame(benchmark::State& state) {
  Screen screen = sized(state);
  Random random;
  MapPan pan = map_pan_new(assets().map_text, random);
  if (state.range(2) != 0) {
    // Done once before the timing and only for coloured runs, so the plain figures carry none of
    // it.
    map_pan_colour(pan);
  }
  // Capturing by reference is fine here, as colour_frames calls the lambda only before it returns.
  colour_frames(state, screen, [&](bool coloured) {
    map_pan_draw(pan, screen);
    if (coloured) {
      map_pan_paint(screen);
    }
    map_pan_advance(pan);
  });
}

void colour_running_man_frame(benchmark::State& state) {
  Screen screen = sized(state);
  Random random;
  MapPan pan = map_pan_new(assets().map_text, random);
  if (state.range(2) != 0) {
    map_pan_colour(pan);
    map_pan_paint(screen);
  }
  // The map is drawn once, ahead of the loop, so the runner is drawn over a screen that already
  // holds it and the map's drawing stays out of the timing.
  map_pan_draw(pan, screen);
  std::int64_t frame = 0;
  // Worked out once from the pictures and reused by each coloured frame's painting.
  const RunnerFootprint footprint = running_man_footprint(assets().run_pictures);
  colour_frames(state, screen, [&](bool coloured) {
    running_man_draw(assets().run_pictures, frame++, screen);
    if (coloured) {
      running_man_paint(footprint, screen);
    }
  });
}

void colour_title_frame(benchmark::State& state) {
  const auto screen = screen_new();
  screen_resize(*screen, static_cast<std::int32_t>(state.range(0)),
                static_cast<std::int32_t>(state.range(1)));
  Random random(1);
  TitleScene scene = title_new(*screen, random);
  // Painting comes between drawing and advancing, so it sees the scene in the state that was just
  // drawn.
  colour_frames(state, *screen, [&](bool coloured) {
    stars_move(scene.stars, random);
    title_draw(scene, *screen, coloured);
    if (coloured) {
      title_paint(scene, *screen);
    }
    title_advance(scene);
  });
}

// The scenes' drawing alone, for the share of a frame that is not writing.
void scene_map_draw(benchmark::State& state) {
  Screen screen = sized(state);
  Random random;
  MapPan pan = map_pan_new(assets().map_text, random);
  for (auto _ : state) {
    map_pan_draw(pan, screen);
    // Stands in for the presenting: with no output, this is what makes the drawn cells count as
    // used.
    benchmark::DoNotOptimize(screen.cells.data());
    map_pan_advance(pan);
  }
}

// Takes the same steps from the same seed as scene_title_frame without the presenting, so the
// difference between the two at one size is the cost of writing.
void scene_title_draw(benchmark::State& state) {
  const auto screen = screen_new();
  screen_resize(*screen, static_cast<std::int32_t>(state.range(0)),
                static_cast<std::int32_t>(state.range(1)));
  Random random(1);
  TitleScene scene = title_new(*screen, random);
  for (auto _ : state) {
    stars_move(scene.stars, random);
    title_draw(scene, *screen);
    benchmark::DoNotOptimize(screen->cells.data());
    title_advance(scene);
  }
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  // The larger size has 80000 cells against 2000, forty times as many, which separates a cost per
  // cell from a fixed cost per frame.
  benchmark->ArgNames({"columns", "rows"})->Args({80, 25})->Args({400, 200});
}

// The sizes people play in colour at, plain and coloured.
void colour_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"columns", "rows", "colour"});
  // Gives four runs: both sizes plain, then both coloured. The third argument is what the colour
  // benchmarks read as range(2).
  for (const int colour : {0, 1}) {
    benchmark->Args({80, 25, colour})->Args({200, 60, colour});
  }
}

// The function's name becomes the reported benchmark's name, so renaming one changes what readers
// of the results must look for.
BENCHMARK(floor)->Apply(sizes);
BENCHMARK(screen_clear)->Apply(sizes);
BENCHMARK(screen_print_map)->Apply(sizes);
BENCHMARK(screen_print_block_map)->Apply(sizes);
BENCHMARK(screen_present_pipe)->Apply(sizes);
BENCHMARK(screen_present_memory)->Apply(sizes);
BENCHMARK(scene_map_frame)->Apply(sizes);
BENCHMARK(scene_running_man_frame)->Apply(sizes);
BENCHMARK(scene_title_frame)->Apply(sizes);
BENCHMARK(scene_map_draw)->Apply(sizes);
BENCHMARK(scene_title_draw)->Apply(sizes);
// These three read a third argument, so they need colour_sizes; sizes passes only two.
BENCHMARK(colour_map_frame)->Apply(colour_sizes);
BENCHMARK(colour_running_man_frame)->Apply(colour_sizes);
BENCHMARK(colour_title_frame)->Apply(colour_sizes);

}  // namespace
}  // namespace sumbria

// Stands outside the namespaces because it defines main, which has to be global.
BENCHMARK_MAIN();
