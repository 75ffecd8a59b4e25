#include "intro/intro.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canvas/screen.hpp"
#include "intro/assets.hpp"
#include "intro/intro_error.hpp"
#include "scenes/map_pan.hpp"
#include "scenes/pacing.hpp"
#include "scenes/running_man.hpp"
#include "scenes/title.hpp"
#include "tests/support/dialogue_texts.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/intro_run.hpp"
#include "tests/support/pseudo_terminal.hpp"
#include "tests/support/streams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_module.hpp"

namespace sumbria {
namespace {

// --- assets ---

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("WorldMap.txt", "map\n");
    for (std::size_t i = 0; i < kRunPictureCount; ++i) {
      dir.write(run_picture_file_name(i), "man\n");
    }
  }
  std::string failure() {
    try {
      load_assets(dir.path());
    } catch (const IntroError& error) {
      return error.what();
    }
    return "";
  }
  TempDir dir;
};

TEST_F(AssetsTest, PictureNamesCountInDigitsThenLetters) {
  EXPECT_EQ(run_picture_file_name(0), "manRun00.txt");
  EXPECT_EQ(run_picture_file_name(9), "manRun09.txt");
  EXPECT_EQ(run_picture_file_name(10), "manRun0a.txt");
  EXPECT_EQ(run_picture_file_name(24), "manRun0o.txt");
}

TEST_F(AssetsTest, TheMapIsReadWholeAndEachPictureUpToItsLimit) {
  std::string map(200'000, 'm');
  map += std::string("\x80\xFF\r\n\0after", 10);
  dir.write("WorldMap.txt", map);
  dir.write("manRun03.txt", std::string(700, 'p'));
  dir.write("manRun04.txt", "");
  dir.write("manRun05.txt", std::string("a\0b", 3));
  const Assets assets = load_assets(dir.path());
  EXPECT_EQ(assets.map_text, map);
  EXPECT_EQ(assets.run_pictures[3], std::string(615, 'p'));
  EXPECT_EQ(assets.run_pictures[4], "");
  EXPECT_EQ(assets.run_pictures[5], std::string("a\0b", 3));
  EXPECT_EQ(assets.run_pictures[24], "man\n");
}

TEST_F(AssetsTest, TheFirstFileThatCannotBeReadIsNamed) {
  std::filesystem::remove(dir.path() / "manRun0k.txt");
  EXPECT_EQ(failure(),
            "cannot open manRun0k.txt in " + dir.path().string() +
                ": No such file or directory; give the folder that holds the intro's map, "
                "pictures and music with --data=DIR.");
  std::filesystem::remove(dir.path() / "WorldMap.txt");
  std::filesystem::create_directory(dir.path() / "WorldMap.txt");
  EXPECT_EQ(failure(), "cannot read WorldMap.txt in " + dir.path().string() +
                           ": Is a directory; give the folder that holds the intro's map, "
                           "pictures and music with --data=DIR.");
}

// --- the whole intro, in-process ---

const std::string kMenus = kScreenMenu + kRateMenu;

class IntroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A map of rows of a single letter each, so every frame shows where it is.
    std::string map;
    for (int row = 0; row < 300; ++row) {
      map += std::string(400, static_cast<char>('a' + row % 26)) + "\n";
    }
    assets.write("WorldMap.txt", map);
    for (std::size_t i = 0; i < kRunPictureCount; ++i) {
      std::string picture;
      for (int row = 0; row < 12; ++row) {
        picture += std::string(9, "0123456789ABCDEFGHIJKLMNO"[i]) + "\n";
      }
      assets.write(run_picture_file_name(i), picture);
    }
    write_test_module(assets.file("looja.mod"), 64);
  }

  IntroRun run(std::string_view input, unsigned seed, std::int64_t frames) {
    return run_intro(input, assets.path(), {assets.file("looja.mod"), SoundOutput::silent}, seed,
                     frames);
  }
  // A run that asks nothing, on the shipped pictures.
  IntroRun run(const IntroRunSetup& setup, std::int64_t frames) {
    return run_intro("", SUMBRIA_ASSETS, {assets.file("looja.mod"), SoundOutput::silent}, 7, frames,
                     setup);
  }

  TempDir assets;
};

// Cuts what follows the dialogue into frames of columns x rows bytes.
std::vector<std::string> frames_of(const std::string& out, std::size_t columns, std::size_t rows) {
  std::vector<std::string> frames;
  const std::size_t size = columns * rows;
  const std::size_t start = kBanner.size() + kMenus.size();
  EXPECT_EQ((out.size() - start) % size, 0u);
  for (std::size_t at = start; at + size <= out.size(); at += size) {
    frames.push_back(out.substr(at, size));
  }
  return frames;
}

// The byte a frame shows for cell (x, y); the last column is never shown.
char cell(const std::string& frame, std::size_t columns, std::size_t x, std::size_t y) {
  return frame[1 + y * columns + x];
}

TEST_F(IntroTest, PlaysTheMapThenTheManThenTheTitle) {
  const IntroRun result = run("1\n1\n", 7, 200 + 150 + 60);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(result.out.substr(0, kBanner.size() + kMenus.size()), kBanner + kMenus);
  const std::vector<std::string> frames = frames_of(result.out, 80, 25);
  ASSERT_EQ(frames.size(), 410u);
  EXPECT_EQ(result.slept_us, 410 * 200'000);

  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_NE(cell(frames[i], 80, 40, 12), '*') << "map frame " << i;
  }
  // The man draws over the last map frame, which stays around him.
  for (std::size_t i = 200; i < 350; ++i) {
    const char shown = "0123456789ABCDEFGHIJKLMNO"[((i - 200) & ~std::size_t{1}) % 25];
    EXPECT_EQ(cell(frames[i], 80, 36, 6), shown) << "frame " << i;
    EXPECT_EQ(cell(frames[i], 80, 44, 17), shown) << "frame " << i;
    EXPECT_EQ(cell(frames[i], 80, 35, 6), cell(frames[199], 80, 35, 6)) << "frame " << i;
    EXPECT_EQ(cell(frames[i], 80, 45, 17), cell(frames[199], 80, 45, 17)) << "frame " << i;
    EXPECT_EQ(frames[i].substr(0, 1 + 6 * 80), frames[199].substr(0, 1 + 6 * 80));
  }
  EXPECT_EQ(cell(frames[349], 80, 36, 6), 'N');  // picture 23
  for (std::size_t i = 350; i < 410; ++i) {
    EXPECT_NE(frames[i].find("ZZZZ  OO  L    TTTT"), std::string::npos) << "frame " << i;
  }
  EXPECT_EQ(frames[350].substr(1 + 6 * 80 + 31, 19), "ZZZZ  OO  L    TTTT");
}

TEST_F(IntroTest, TheSameSeedShowsTheSameFramesAndAnotherSeedOthers) {
  const IntroRun first = run("3\n4\n", 1234, 220);
  const IntroRun again = run("3\n4\n", 1234, 220);
  const IntroRun other = run("3\n4\n", 4321, 220);
  EXPECT_EQ(first.out, again.out);
  EXPECT_NE(first.out, other.out);
  EXPECT_EQ(frames_of(first.out, 80, 24).size(), 220u);
  EXPECT_EQ(first.slept_us, 220 * 40'000);
}

// libmikmod calls random() on the music's thread for effects with
// randomness, whenever it likes: the frames must not see it. Here the other
// thread draws three numbers between every two frames, each time the
// intro's thread waits for it, on any machine and under any scheduler.
TEST_F(IntroTest, TheSameSeedShowsTheSameFramesWhileAnotherThreadDrawsFromRandom) {
  const IntroRun alone = run("1\n4\n", 2009, 420);
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t asked = 0;
  std::int64_t drawn = 0;
  bool done = false;
  std::thread music([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return done || drawn < asked; });
      if (drawn == asked) {
        return;
      }
      for (; drawn < asked; ++drawn) {
        static_cast<void>(::random());
      }
      changed.notify_all();
    }
  });
  IntroRunSetup setup;
  setup.after_sleep = [&](std::int64_t) {
    std::unique_lock lock(mutex);
    asked += 3;
    changed.notify_all();
    changed.wait(lock, [&] { return drawn == asked; });
  };
  const IntroRun beside = run_intro(
      "1\n4\n", assets.path(), {assets.file("looja.mod"), SoundOutput::silent}, 2009, 420, setup);
  {
    const std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  music.join();
  EXPECT_EQ(drawn, 3 * 420);
  EXPECT_EQ(frames_of(beside.out, 80, 25).size(), 420u);
  EXPECT_TRUE(beside.out == alone.out) << "the frames differ";
}

TEST_F(IntroTest, ACustomSizeAndRateShapeTheFrames) {
  const std::string input = "5\n132\n43\n5\n3\n";
  const IntroRun result = run(input, 1, 3);
  EXPECT_EQ(result.status, 0);
  const std::string dialogue_end = "Frames per second (fps) ?";
  const std::size_t start = result.out.find(dialogue_end) + dialogue_end.size();
  EXPECT_EQ(result.out.size() - start, 3u * 132 * 43);
  EXPECT_EQ(result.slept_us, 3 * (333'333 + 400'000));
}

TEST_F(IntroTest, EndOfInputDuringTheDialogueEndsTheIntroWithASentence) {
  for (const std::string_view input : {"", "1\n", "5\n80\n", "1\n5\n"}) {
    const IntroRun result = run(input, 1, 10);
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.err, "sumbria: " + kInputEndedText + "\n") << input;
    EXPECT_EQ(result.out.find("\n\n\n\n"), std::string::npos) << "no frame was shown";
  }
}

TEST_F(IntroTest, AMissingPictureIsReportedBeforeAnyQuestion) {
  std::filesystem::remove(assets.path() / "manRun07.txt");
  const IntroRun result = run("1\n1\n", 1, 10);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "sumbria: cannot open manRun07.txt in " + assets.path().string() +
                ": No such file or directory; give the folder that holds the intro's map, "
                "pictures and music with --data=DIR.\n");
}

TEST_F(IntroTest, AMissingModuleIsReportedAndTheIntroPlaysSilently) {
  std::filesystem::remove(assets.path() / "looja.mod");
  const IntroRun result = run("4\n2\n", 1, 5);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Could not load module, reason: Could not open requested file\n");
  EXPECT_EQ(result.out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(frames_of(result.out, 40, 24).size(), 5u);
}

// --- the terminal's size ---

// The frames of a run whose screen follows a terminal that has the size
// first up to frame change_at and second from there on.
struct FollowedRun {
  IntroRun run;
  std::vector<std::string> frames;
};

FollowedRun follow(const TempDir& assets, ScreenSize first, ScreenSize second,
                   std::int64_t change_at, std::int64_t frames) {
  PseudoTerminal terminal(change_at == 0 ? second : first);
  IntroRunSetup setup;
  setup.screen = FollowSize{};
  setup.window_fd = terminal.fd();
  setup.frames_per_second = 25;
  // The sleep after frame change_at - 1 is the last one before frame change_at is laid out.
  setup.after_sleep = [&](std::int64_t sleeps) {
    if (sleeps == change_at) {
      terminal.resize(second);
    }
  };
  FollowedRun followed;
  followed.run = run_intro("", assets.path(), {assets.file("looja.mod"), SoundOutput::silent}, 7,
                           frames, setup);
  std::size_t at = kBanner.size();
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    const ScreenSize size = frame < change_at ? first : second;
    const std::size_t bytes = static_cast<std::size_t>(size.columns * size.rows);
    followed.frames.push_back(followed.run.out.substr(at, bytes));
    at += bytes;
  }
  EXPECT_EQ(at, followed.run.out.size());
  return followed;
}

TEST_F(IntroTest, AGivenSizeAndRateAskNothing) {
  IntroRunSetup setup;
  setup.screen = FixedSize{{20, 6}};
  setup.frames_per_second = 50;
  const IntroRun result =
      run_intro("", assets.path(), {assets.file("looja.mod"), SoundOutput::silent}, 7, 3, setup);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(result.out.size(), kBanner.size() + 3 * 20 * 6);
  EXPECT_EQ(result.slept_us, 3 * 40'000);
}

// The map pan and the running man draw every frame after a resize exactly as
// a run at the new size from the start would: the map centred for it, the man
// in its middle over the last map frame, with every picture shown before.
TEST_F(IntroTest, AfterAResizeTheMapAndTheManAreLaidOutAsIfTheyBeganAtTheNewSize) {
  const ScreenSize start{30, 12};
  for (const ScreenSize now : {ScreenSize{24, 10}, ScreenSize{41, 17}}) {
    const FollowedRun reference = follow(assets, now, now, 0, 300);
    for (const std::int64_t change_at : {1, 120, 199, 200, 201, 290}) {
      const FollowedRun resized = follow(assets, start, now, change_at, 300);
      for (std::int64_t frame = change_at; frame < 300; ++frame) {
        ASSERT_EQ(resized.frames[static_cast<std::size_t>(frame)],
                  reference.frames[static_cast<std::size_t>(frame)])
            << now.columns << "x" << now.rows << " from frame " << change_at << ", frame " << frame;
      }
    }
  }
}

// The title's stars go on from where they are, but the mark, its swing and
// the message are where a title begun at the new size has them, at the
// phase they had: without the stars, the frames are that title's.
TEST_F(IntroTest, AfterAResizeTheTitleIsLaidOutForTheNewSizeAndGoesOn) {
  const auto without_stars = [](std::string frame) {
    std::replace(frame.begin(), frame.end(), '*', ' ');
    return frame;
  };
  const ScreenSize start{80, 25};
  for (const ScreenSize now : {ScreenSize{70, 22}, ScreenSize{120, 40}, ScreenSize{19, 9}}) {
    const std::int64_t change_at = 400;
    const FollowedRun reference = follow(assets, now, now, 0, 600);
    const FollowedRun resized = follow(assets, start, now, change_at, 600);
    const auto first = static_cast<std::size_t>(change_at);
    EXPECT_NE(resized.frames[first], reference.frames[first]) << "the stars began again";
    for (std::int64_t frame = change_at; frame < 600; ++frame) {
      const auto at = static_cast<std::size_t>(frame);
      ASSERT_EQ(without_stars(resized.frames[at]), without_stars(reference.frames[at]))
          << now.columns << "x" << now.rows << " frame " << frame;
    }
  }
}

// In colour, at any depth and size and in every scene, the text underneath
// is the plain run's byte for byte, colour and bold sequences added, but for
// the title's halo: there, and only there, a star of the plain run is a
// blank in colour.
TEST_F(IntroTest, WithTheColoursTakenOutAColouredRunIsThePlainOne) {
  ColourCodes codes;
  for (std::size_t i = 0; i < codes.setaf.size(); ++i) {
    codes.setaf[i] = "\x1b[38;5;" + std::to_string(i) + "m";
  }
  codes.reset = "\x1b(B\x1b[m";
  codes.bold = "\x1b[1m";
  // Every sequence here starts with the escape byte, and the text has none.
  const auto strip = [&codes](const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
      if (text.compare(at, codes.reset.size(), codes.reset) == 0) {
        at += codes.reset.size();
      } else if (text.compare(at, codes.bold.size(), codes.bold) == 0) {
        at += codes.bold.size();
      } else if (text.compare(at, 5, "\x1b[38;") == 0) {
        at = text.find('m', at) + 1;
      } else {
        plain += text[at++];
      }
    }
    return plain;
  };
  const std::int64_t before_title = kMapPanFrames + kRunningManFrames;
  const std::int64_t frames = before_title + 40;
  for (const ScreenSize size : {ScreenSize{80, 25}, ScreenSize{40, 24}, ScreenSize{200, 60},
                                ScreenSize{7, 3}, ScreenSize{1, 1}}) {
    IntroRunSetup setup;
    setup.screen = FixedSize{size};
    setup.frames_per_second = 25;
    const IntroRun plain = run(setup, frames);
    // Where the title's mark is on each of its frames, as the scene lays
    // it out and swings it.
    Screen screen;
    screen_resize(screen, size.columns, size.rows);
    TitleScene scene;
    title_layout(scene, screen);
    std::vector<std::int32_t> logo_columns;
    for (std::int64_t frame = before_title; frame < frames; ++frame) {
      logo_columns.push_back(logo_column(scene));
      title_advance(scene);
    }
    const auto frame_size = static_cast<std::size_t>(size.columns * size.rows);
    const std::size_t first_frame =
        plain.out.size() - static_cast<std::size_t>(frames) * frame_size;
    const auto in_halo = [&](std::size_t at) {
      if (at < first_frame) {
        return false;
      }
      const std::size_t frame = (at - first_frame) / frame_size;
      // A frame is a newline, then the rows of columns - 1 cells joined by newlines.
      const auto within = static_cast<std::int32_t>((at - first_frame) % frame_size) - 1;
      const std::int32_t x = within % size.columns;
      const std::int32_t y = within / size.columns;
      if (static_cast<std::int64_t>(frame) < before_title) {
        return false;
      }
      const std::int32_t left = logo_columns[frame - static_cast<std::size_t>(before_title)];
      return x >= left - 2 && x <= left + 20 && y >= scene.logo_row - 1 && y <= scene.logo_row + 5;
    };
    for (const ColourDepth depth :
         {ColourDepth::basic, ColourDepth::indexed, ColourDepth::direct}) {
      codes.depth = depth;
      setup.colours = codes;
      const IntroRun coloured = run(setup, frames);
      const std::string what = std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                               " at depth " + std::to_string(static_cast<int>(depth));
      EXPECT_EQ(coloured.status, 0) << what;
      if (size.columns > 1) {
        EXPECT_NE(coloured.out, plain.out) << what << ": no colour at all";
      }
      const std::string text = strip(coloured.out);
      ASSERT_EQ(text.size(), plain.out.size()) << what;
      std::int64_t halo = 0;
      for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != plain.out[at]) {
          ASSERT_TRUE(plain.out[at] == '*' && text[at] == ' ' && in_halo(at))
              << what << ": byte " << at << " is '" << text[at] << "', plainly '" << plain.out[at]
              << "'";
          ++halo;
        }
      }
      if (size == ScreenSize{80, 25}) {
        EXPECT_GT(halo, 0) << what << ": no star kept away from the mark";
      }
    }
  }
}

}  // namespace
}  // namespace sumbria
