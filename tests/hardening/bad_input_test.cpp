/*
 * Runs the intro in-process against unreadable assets, damaged modules, a missing sound server and
 * odd answer bytes, and compares status, error text and frames with what is expected. Two fixtures
 * fill a temporary folder with small readable assets; their tests put one fault at a time into it.
 * A fault may be a directory, a link or a FIFO, so the path must be cleared before the next case
 * writes there. Both module tests walk one table: the silent output gives each case its own
 * report, a missing sound server the same one for all. The last test drives the dialogue alone.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intro/assets.hpp"
#include "intro/dialogue.hpp"
#include "intro/intro_error.hpp"
#include "scenes/map_pan.hpp"
#include "scenes/running_man.hpp"
#include "tests/hardening/frames_after_dialogue.hpp"
#include "tests/support/intro_run.hpp"
#include "tests/support/streams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_module.hpp"

namespace sumbria {
namespace {

namespace fs = std::filesystem;

// Frames of an 80 x 25 screen, which "1\n4\n" chooses at 50 frames a second.
constexpr std::size_t kFrameBytes = 80 * 25;
constexpr std::string_view kAnswers = "1\n4\n";
constexpr unsigned kSeed = 2009;

// The fixture creates its files from this list and the tests break them from the same list, so a
// new picture is covered by both as soon as kRunPictureCount grows.
std::vector<std::string> asset_names() {
  std::vector<std::string> names = {kMapFileName};
  for (std::size_t i = 0; i < kRunPictureCount; ++i) {
    names.push_back(run_picture_file_name(i));
  }
  return names;
}

// Runs fn where file permission bits apply: as root, in a child process that
// has become nobody, since root reads any file whatever its mode.
IntroRun run_unprivileged(const std::function<IntroRun()>& fn) {
  if (geteuid() != 0) {
    return fn();
  }
  // The child gets a copy of the memory, so the IntroRun it fills is lost to the parent; the pipe
  // carries it back as text.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    constexpr uid_t kNobody = 65534;
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      // _exit rather than exit, so that the child neither runs the test program's exit handlers
      // nor flushes stdio buffers copied from the parent.
      _exit(2);
    }
    const IntroRun run = fn();
    // The size of out goes ahead of it because out may hold newlines itself; err is whatever is
    // left. Status 1 with no output becomes "1\n0\n" and then the error text. The time slept is
    // not sent, so slept_us stays 0 in the parent's copy.
    const std::string report = std::to_string(run.status) + "\n" + std::to_string(run.out.size()) +
                               "\n" + run.out + run.err;
    // A pipe may take fewer bytes than it is offered, so the rest is sent again from where the
    // last write stopped.
    for (std::size_t sent = 0; sent < report.size();) {
      const ssize_t n = write(pipe_fds[1], report.data() + sent, report.size() - sent);
      if (n <= 0) {
        _exit(3);
      }
      sent += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // While the parent held this end open, read would never see the end of the data and the loop
  // below would wait for good.
  close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  // The pipe is drained before waitpid: a report larger than the pipe's buffer would otherwise
  // block the child in write while the parent waited for it to exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  // Exit code 2 means that the child could not become nobody, 3 that it could not send its report.
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
    ADD_FAILURE() << "the unprivileged child failed, wait status " << wait_status;
    return {};
  }
  IntroRun run;
  std::size_t at = report.find('\n');
  run.status = std::stoi(report.substr(0, at));
  const std::size_t out_start = report.find('\n', at + 1) + 1;
  // For "1\n0\n..." at is 1 and out_start 4, so this takes 4 - 1 - 2 = 1 character from offset 2,
  // the "0" between the two newlines.
  const std::size_t out_size = std::stoul(report.substr(at + 1, out_start - at - 2));
  run.out = report.substr(out_start, out_size);
  run.err = report.substr(out_start + out_size);
  return run;
}

// --- asset files ---

class AssetFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open to nobody too, whatever the umask, so that only the file at fault is unreadable.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    for (const std::string& name : asset_names()) {
      restore(name);
    }
  }
  // Removes whatever the last case left, a link itself rather than its target, and sets the mode
  // outright so that the umask has no say in it.
  void restore(const std::string& name) {
    fs::remove_all(dir.path() / name);
    dir.write(name, "ok\n");
    fs::permissions(dir.path() / name, fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  }
  // absent.mod is never created. One frame is enough, since a run that gets as far as a frame has
  // already failed the test.
  IntroRun run() const {
    return run_intro(kAnswers, dir.path(), {dir.file("absent.mod"), SoundOutput::silent}, kSeed, 1);
  }

  TempDir dir;
};

TEST_F(AssetFaultTest, EveryFileThatCannotBeReadEndsTheIntroBeforeAnyQuestion) {
  struct Case {
    const char* fault;
    std::function<void(const fs::path&)> make;
    const char* message;  // after "sumbria: cannot ", % standing for the file and its folder
    bool unprivileged;
  } const cases[] = {
      {"missing", [](const fs::path&) {}, "open %: No such file or directory", false},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "read %: Is a directory",
       false},
      {"a symbolic link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "open %: Too many levels of symbolic links", false},
      {"without read permission",
       [](const fs::path& p) {
         std::ofstream(p) << "secret\n";
         // This replaces the whole mode, so neither an ordinary owner nor nobody, when root owns
         // the file, can open it for reading.
         fs::permissions(p, fs::perms::owner_write);
       },
       "open %: Permission denied", true},
  };
  for (const Case& c : cases) {
    for (const std::string& name : asset_names()) {
      SCOPED_TRACE(name + " " + c.fault);
      const fs::path path = dir.path() / name;
      // Each make expects a free path; for the missing file this removal is the whole fault.
      fs::remove(path);
      c.make(path);
      const IntroRun run =
          c.unprivileged ? run_unprivileged([this] { return this->run(); }) : this->run();
      std::string message = std::string("sumbria: cannot ") + c.message +
                            "; give the folder that holds the intro's map, pictures and music "
                            "with --data=DIR.\n";
      // For the map the % becomes its file name, " in " and the temporary folder, which is known
      // only at run time.
      message.replace(message.find('%'), 1, name + " in " + dir.path().string());
      EXPECT_EQ(run.status, 1);
      // Empty output shows that not even the banner was written before the assets were checked.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, message);
      restore(name);
    }
  }
}

TEST_F(AssetFaultTest, EmptyFilesShowBlankMapAndManFrames) {
  for (const std::string& name : asset_names()) {
    dir.write(name, "");
  }
  // Stops at the end of the running man, so that one blank frame can stand for every frame of the
  // run.
  const std::int64_t frames = kMapPanFrames + kRunningManFrames;
  const IntroRun run =
      run_intro(kAnswers, dir.path(), {dir.file("absent.mod"), SoundOutput::silent}, kSeed, frames);
  EXPECT_EQ(run.status, 0);
  // One leading newline, 25 rows of 79 spaces and 24 newlines between them: 1 + 1975 + 24 = 2000
  // bytes, which is kFrameBytes.
  std::string blank = "\n";
  for (int row = 0; row < 25; ++row) {
    blank += std::string(79, ' ') + (row < 24 ? "\n" : "");
  }
  const std::string shown = frames_after_dialogue(run.out);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(frames) * kFrameBytes);
  for (std::size_t at = 0; at < shown.size(); at += kFrameBytes) {
    ASSERT_EQ(shown.substr(at, kFrameBytes), blank) << "frame " << at / kFrameBytes;
  }
}

// --- the module ---

class ModuleFaultTest : public ::testing::Test {
 protected:
  // The assets are readable here, so that whatever a run reports comes from the module or the
  // sound output.
  void SetUp() override {
    assets.write(kMapFileName, "map\n");
    for (std::size_t i = 0; i < kRunPictureCount; ++i) {
      assets.write(run_picture_file_name(i), "man\n");
    }
  }
  IntroRun run(const std::string& module, SoundOutput output) const {
    return run_intro(kAnswers, assets.path(), {module, output}, kSeed, 20);
  }

  TempDir assets;
};

// make puts the module at the path it is given, which must be free. An empty silent_report means
// that the module loads; the test without a sound server ignores this field.
struct ModuleCase {
  const char* name;
  std::function<void(const std::string&)> make;
  const char* silent_report;  // what loading it says on the silent output
};

// A module as write_test_module makes it, cut after its first size bytes.
std::function<void(const std::string&)> cut_module(std::size_t size) {
  // A MOD file has a 1084-byte header with its signature at 1080, and 1024 bytes to a pattern. So
  // 1000 loses the signature, 1500 ends 416 bytes into the pattern and 1084 + 1024 = 2108 ends
  // right behind it.
  return [size](const std::string& path) {
    write_test_module(path, 64);
    fs::resize_file(path, size);
  };
}

// The same song as an S3M (write_test_s3m), cut after its first size bytes:
// its header is 96 bytes and the order list and pointers 6 more, its one
// instrument sits at 112, its pattern at 192 and its 16-bit sample at 272.
std::function<void(const std::string&)> cut_s3m(std::size_t size) {
  // 90 falls inside the header, 150 between 112 and 192, 250 between 192 and 272, and 1 << 19 well
  // into the sample. The size must stay below the full length, since resize_file pads a shorter
  // file with zeros.
  return [size](const std::string& path) {
    write_test_s3m(path);
    fs::resize_file(path, size);
  };
}

const ModuleCase kModuleCases[] = {
    {"empty", [](const std::string& p) { std::ofstream(p).close(); },
     "Could not load module, reason: Module format not recognized\n"},
    {"garbage",
     [](const std::string& p) {
       std::string bytes(4096, '\0');
       for (std::size_t i = 0; i < bytes.size(); ++i) {
         // Gives 11, 48, 85 and so on, repeating every 256 bytes: the same garbage on every run,
         // without a random generator.
         bytes[i] = static_cast<char>(i * 37 + 11);
       }
       std::ofstream(p, std::ios::binary) << bytes;
     },
     "Could not load module, reason: Module format not recognized\n"},
    {"cut inside its header", cut_module(1000),
     "Could not load module, reason: Module format not recognized\n"},
    {"cut inside its pattern", cut_module(1500),
     "Could not load module, reason: Module sample format not recognized\n"},
    // The samples are read as far as they go; the song plays on what is there.
    {"cut before its samples", cut_module(1084 + 1024), ""},
    {"an S3M cut inside its header", cut_s3m(90),
     "Could not load module, reason: Failure loading module header\n"},
    {"an S3M cut inside its instrument", cut_s3m(150),
     "Could not load module, reason: Failure loading sampleinfo\n"},
    {"an S3M cut inside its pattern", cut_s3m(250),
     "Could not load module, reason: Failure loading module pattern\n"},
    // A 16-bit sample must be there to its end.
    {"an S3M cut inside its sample", cut_s3m(1 << 19),
     "Could not load module, reason: Module sample format not recognized\n"},
    {"a whole S3M", [](const std::string& p) { write_test_s3m(p); }, ""},
    // Neither is a file, and a FIFO that nobody writes to would wait for good.
    {"a directory", [](const std::string& p) { fs::create_directory(p); },
     "Could not load module, reason: Not a module file but a directory\n"},
    {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "Could not load module, reason: Not a module file but a FIFO\n"},
    {"a symbolic link to itself",
     [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
     "Could not load module, reason: Could not open requested file\n"},
};

TEST_F(ModuleFaultTest, ABadModuleIsReportedAndTheIntroPlaysOnSilently) {
  for (const ModuleCase& c : kModuleCases) {
    SCOPED_TRACE(c.name);
    const std::string path = assets.file("looja.mod");
    // remove_all, because the case before may have left a directory here; writing through a
    // leftover FIFO or looping link would not make a new file either.
    fs::remove_all(path);
    c.make(path);
    const IntroRun run = this->run(path, SoundOutput::silent);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.silent_report);
    // The run still has to show all its frames: 20 of 2000 bytes, 40000 in all.
    EXPECT_EQ(frames_after_dialogue(run.out).size(), 20 * kFrameBytes);
  }
}

// Points the sound libraries at a server that is not there and at no ALSA
// configuration, so that no output opens, and puts the environment back after.
class NoSoundServer {
 public:
  explicit NoSoundServer(const TempDir& runtime) {
    set("XDG_RUNTIME_DIR", runtime.path().string());
    set("PULSE_SERVER", "unix:" + runtime.file("no-server"));
    set("ALSA_CONFIG_PATH", "/dev/null");
  }
  // A variable that was not set before is unset again rather than left empty, which a library
  // could take for a setting.
  ~NoSoundServer() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // A copy would put the environment back when it ended, while the first object still needed it
  // changed.
  NoSoundServer(const NoSoundServer&) = delete;
  NoSoundServer& operator=(const NoSoundServer&) = delete;

 private:
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ModuleFaultTest, WithoutASoundServerTheInitFailureComesFirstAndNothingIsLoaded) {
  const TempDir runtime;
  // Declared after runtime, so it is destroyed first and the environment stops naming the folder
  // before the folder goes.
  const NoSoundServer no_server(runtime);
  for (const ModuleCase& c : kModuleCases) {
    SCOPED_TRACE(c.name);
    const std::string path = assets.file("looja.mod");
    fs::remove_all(path);
    c.make(path);
    const IntroRun run = this->run(path, SoundOutput::automatic);
    EXPECT_EQ(run.status, 0);
    // The same text for every case, with no word about the module, shows that the output is opened
    // before the module is looked at.
    EXPECT_EQ(run.err, "Could not initialize sound\nReason: Could not open sound device\n");
    EXPECT_EQ(frames_after_dialogue(run.out).size(), 20 * kFrameBytes);
  }
}

// --- odd bytes in the answers ---

TEST(OddAnswersTest, AnyByteIsReadPastAndLongLinesAreNeverStored) {
  // A refused menu answer shows the menu again; a refused width or height only says so. In "5",
  // NUL 12, 12, \xff, 3 the menu shows once, the width and the height are each refused once, and
  // 12x3 results. Inputs with a NUL need their length spelled out, and that literal is split
  // because "\012" would be a single octal escape.
  struct Case {
    std::string input;
    std::string size;
    int menus;   // how often the screen menu was shown
    int wrongs;  // how often "Wrong width." or "Wrong height." was said
  } const cases[] = {
      {std::string("\0\n1\n", 4), "80x25", 2, 0},
      {"\xff\n\x80\n2\n", "80x50", 3, 0},
      {"\x04\n\x1b[A\n3\n", "80x24", 3, 0},
      {std::string(1 << 20, '1') + "x\n4\n", "80x25", 1, 0},
      {std::string(1 << 20, 'x') + "\n4\n", "40x24", 2, 0},
      {"5\n" + std::string(100'000, '9') + "\n7\n5\n", "7x5", 1, 1},
      {std::string("5\n\0"
                   "12\n12\n\xff\n3\n",
                   13),
       "12x3", 1, 2},
      {"5\n80\r\r\n25\t\n", "80x25", 1, 0},
  };
  for (const Case& c : cases) {
    // Some inputs are over a megabyte long, so the trace shows only their first 40 bytes.
    SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 40)));
    InputFeed in(c.input);
    OutputCapture out;
    Dialogue dialogue{in.stream(), out.stream()};
    const ScreenSize size = ask_screen(dialogue);
    EXPECT_EQ(std::to_string(size.columns) + "x" + std::to_string(size.rows), c.size);
    const std::string text = out.text();
    int menus = 0;
    int wrongs = 0;
    // Stepping one past each match keeps find from returning the same one for ever.
    for (std::size_t at = 0; (at = text.find("Select your screen", at)) != std::string::npos;
         ++at) {
      ++menus;
    }
    for (std::size_t at = 0; (at = text.find("Wrong", at)) != std::string::npos; ++at) {
      ++wrongs;
    }
    EXPECT_EQ(menus, c.menus);
    EXPECT_EQ(wrongs, c.wrongs);
  }
}

}  // namespace
}  // namespace sumbria
