#include "intro/command_line.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "intro/dialogue.hpp"
#include "intro/terminal.hpp"

namespace sumbria {
namespace {

// Codes for the options that have no short form.
enum LongOnly : int {
  kAlternateScreen = 256,
  kNoMusic,
  kSeed,
  kFrames,
  kData,
};

constexpr option kOptions[] = {
    {"size", required_argument, nullptr, 's'},
    {"fps", required_argument, nullptr, 'r'},
    {"alternate-screen", no_argument, nullptr, kAlternateScreen},
    {"module", required_argument, nullptr, 'm'},
    {"no-music", no_argument, nullptr, kNoMusic},
    {"seed", required_argument, nullptr, kSeed},
    {"frames", required_argument, nullptr, kFrames},
    {"data", required_argument, nullptr, kData},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* kUsage =
    "Usage: sumbria [OPTION]...\n"
    "Plays a movie intro drawn with text characters while its music plays: a pan\n"
    "over a map of the world, a running man, then the group's mark over a field\n"
    "of stars with a scrolling message, until Ctrl-C. With no options it asks\n"
    "for the size of the screen and for the frame rate.\n"
    "\n"
    "  -s, --size=WxH          a screen of W columns and H rows (1 to 4096 each)\n"
    "                            instead of asking; --size=auto takes the\n"
    "                            terminal's size and follows it when it changes\n"
    "  -r, --fps=N             N frames per second (1 to 1000000000) instead of\n"
    "                            asking\n"
    "      --alternate-screen  play on the terminal's alternate screen with the\n"
    "                            cursor hidden, and leave the terminal as it was\n"
    "  -m, --module=FILE       play the tracker module FILE (MOD, S3M, XM, IT and\n"
    "                            the other formats libmikmod reads) instead of\n"
    "                            the intro's own music\n"
    "      --no-music          play without any sound\n"
    "      --seed=N            start the scenes from random seed N (0 to\n"
    "                            4294967295), so that two runs look the same\n"
    "      --frames=N          end with status 0 after N frames\n"
    "      --data=DIR          read the map, the pictures and the music from DIR\n"
    "                            instead of the current directory\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Each frame lasts about two frame periods. Ctrl-C ends the intro at any time.\n";

class Problem {
 public:
  explicit Problem(std::FILE* err) : err_(err) {}
  // One sentence, then the hint; always gives none.
  std::nullopt_t operator()(const std::string& sentence) const {
    std::fprintf(err_, "%s: %s\n", kProgramName, sentence.c_str());
    return hint();
  }
  // After getopt_long has said what is wrong in its own words.
  std::nullopt_t hint() const {
    std::fprintf(err_, "Try '%s --help'.\n", kProgramName);
    return std::nullopt;
  }

 private:
  std::FILE* err_;
};

// A whole decimal number from low to high: no sign, no blank, nothing after.
template <typename Number>
std::optional<Number> number_in(std::string_view text, Number low, Number high) {
  Number value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<ScreenSize> size_in(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) {
    return std::nullopt;
  }
  const auto columns = number_in<std::int32_t>(text.substr(0, x), 1, kMaxColumns);
  const auto rows = number_in<std::int32_t>(text.substr(x + 1), 1, kMaxRows);
  if (!columns || !rows) {
    return std::nullopt;
  }
  return ScreenSize{*columns, *rows};
}

// Empty when path can be opened for reading as a file; otherwise the reason.
std::string unreadable_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::strerror(errno);
  }
  struct stat status {};
  const bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  close(fd);
  return directory ? std::strerror(EISDIR) : "";
}

std::string unreadable_folder(const std::filesystem::path& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    return std::strerror(errno);
  }
  closedir(folder);
  return "";
}

ScreenSize within_bounds(ScreenSize size) {
  return {std::min(size.columns, kMaxColumns), std::min(size.rows, kMaxRows)};
}

// The terminal whose size --size=auto follows: the one on standard output,
// else the process's own. Kept open for the rest of the run.
struct FollowedTerminal {
  int fd = -1;
  bool owned = false;
  ~FollowedTerminal() {
    if (owned) {
      close(fd);
    }
  }
};

std::shared_ptr<FollowedTerminal> terminal_to_follow() {
  if (terminal_size(STDOUT_FILENO)) {
    return std::make_shared<FollowedTerminal>(FollowedTerminal{STDOUT_FILENO, false});
  }
  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    return nullptr;
  }
  auto followed = std::make_shared<FollowedTerminal>(FollowedTerminal{tty, true});
  return terminal_size(tty) ? followed : nullptr;
}

}  // namespace

std::optional<CommandLine> parse_command_line(int argc, char* argv[], std::FILE* err) {
  const Problem problem(err);
  // getopt_long names the program after the first argument in its messages.
  std::vector<char*> arguments(argv, argv + argc);
  std::string name = kProgramName;
  if (arguments.empty()) {
    arguments.push_back(nullptr);
  }
  arguments[0] = name.data();
  arguments.push_back(nullptr);
  const int count = static_cast<int>(arguments.size()) - 1;

  CommandLine line;
  optind = 0;  // starts getopt_long afresh, whatever parsed before
  opterr = 1;
  for (;;) {
    const int code = getopt_long(count, arguments.data(), "s:r:m:hV", kOptions, nullptr);
    if (code == -1) {
      break;
    }
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (code) {
      case 's':
        if (value == "auto") {
          line.size_follows_terminal = true;
          line.size.reset();
        } else if (const auto size = size_in(value)) {
          line.size = size;
          line.size_follows_terminal = false;
        } else {
          return problem("invalid size '" + std::string(value) +
                         "': give WxH, each from 1 to 4096 (such as 80x25), or auto");
        }
        break;
      case 'r':
        line.frames_per_second = number_in<std::int32_t>(value, 1, kMaxFramesPerSecond);
        if (!line.frames_per_second) {
          return problem("invalid frame rate '" + std::string(value) +
                         "': give a whole number from 1 to 1000000000");
        }
        break;
      case 'm':
        line.module = std::filesystem::path(value);
        break;
      case kAlternateScreen:
        line.alternate_screen = true;
        break;
      case kNoMusic:
        line.no_music = true;
        break;
      case kSeed:
        line.seed = number_in<unsigned>(value, 0, std::numeric_limits<unsigned>::max());
        if (!line.seed) {
          return problem("invalid seed '" + std::string(value) +
                         "': give a whole number from 0 to 4294967295");
        }
        break;
      case kFrames:
        line.frames = number_in<std::int64_t>(value, 1, std::numeric_limits<std::int64_t>::max());
        if (!line.frames) {
          return problem("invalid number of frames '" + std::string(value) +
                         "': give a whole number from 1 up");
        }
        break;
      case kData:
        line.data = std::filesystem::path(value);
        break;
      case 'h':
        line.action = CommandLine::Action::help;
        break;
      case 'V':
        line.action = CommandLine::Action::version;
        break;
      default:  // getopt_long has named the problem
        return problem.hint();
    }
  }
  if (optind < count) {
    return problem(std::string("unexpected argument '") +
                   arguments[static_cast<std::size_t>(optind)] + "': the intro takes options only");
  }
  if (line.module && line.no_music) {
    return problem("--module and --no-music cannot be used together");
  }
  return line;
}

void write_usage(std::FILE* out) { std::fputs(kUsage, out); }

void write_version(std::FILE* out) { std::fprintf(out, "%s %s\n", kProgramName, SUMBRIA_VERSION); }

std::optional<IntroOptions> intro_options_for(const CommandLine& line, std::FILE* err) {
  const Problem problem(err);
  IntroOptions options;
  if (line.data) {
    if (const std::string why = unreadable_folder(*line.data); !why.empty()) {
      return problem("cannot read the data folder '" + line.data->string() + "': " + why);
    }
    options.asset_dir = *line.data;
  }
  if (line.no_music) {
    options.music.reset();
  } else {
    options.music->module_path =
        (line.module ? *line.module : options.asset_dir / options.music->module_path).string();
    if (line.module) {
      if (const std::string why = unreadable_file(*line.module); !why.empty()) {
        return problem("cannot read the module '" + line.module->string() + "': " + why);
      }
    }
  }
  options.screen_size = line.size;
  if (line.size_follows_terminal) {
    const std::shared_ptr<FollowedTerminal> followed = terminal_to_follow();
    if (!followed) {
      return problem(
          "--size=auto needs a terminal, and neither standard output nor /dev/tty is one");
    }
    options.terminal_size = [followed,
                             last = within_bounds(*terminal_size(followed->fd))]() mutable {
      // A terminal that reports no size for a moment keeps the last one.
      if (const auto size = terminal_size(followed->fd)) {
        last = within_bounds(*size);
      }
      return last;
    };
  }
  if (line.alternate_screen) {
    if (!isatty(STDOUT_FILENO)) {
      return problem("--alternate-screen needs a terminal on standard output");
    }
    std::string why;
    options.alternate_screen = terminal_control(STDOUT_FILENO, why);
    if (!options.alternate_screen) {
      return problem(why);
    }
    // A terminal that changed size keeps whatever it reflowed in the cells a
    // frame does not cover, and one that was stopped shows the shell's.
    options.terminal_changed = [last = terminal_size(STDOUT_FILENO)]() mutable {
      const auto size = terminal_size(STDOUT_FILENO);
      const bool resized = size != last;
      last = size;
      return terminal_continued() || resized;
    };
  }
  options.frames_per_second = line.frames_per_second;
  options.seed = line.seed;
  options.frame_limit = line.frames;
  return options;
}

}  // namespace sumbria
