/*
 * Turns the program's arguments into a CommandLine, and that into the IntroOptions of a run.
 * Parsing has two passes: read_options checks each value on its own and fills an Options, then
 * apply_rules refuses options that clash and derives the rest. As the rules see only the finished
 * Options, the order of different options rarely matters, and a repeated one keeps its last value.
 * Folders and modules are looked at later, in intro_options_for, so parsing alone opens none of
 * them. Bad arguments, and a given folder or module that fails its check, are reported as
 * UsageError.
 */
#include "intro/command_line.hpp"

#include <dirent.h>
#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "common/limits.hpp"
#include "intro/assets.hpp"
#include "intro/intro_error.hpp"
#include "music/module_file.hpp"

namespace sumbria {
namespace {

constexpr std::int32_t kScreensaverFramesPerSecond = 25;
constexpr unsigned kMaxTimeLimitSeconds = 1'000'000'000;

// Codes for the options that have no short form.
enum LongOnly : int {
  // Starts above any value a short option's character can have, such as 's' at 115, so that one
  // switch can tell letters and long-only codes apart. The others count up from here.
  kAlternateScreen = 256,
  kNoMusic,
  kSeed,
  kFrames,
  kData,
  kScreensaver,
  kColour,
  kTelnet,
  kTimeLimit,
  kRecord,
};

// A long option with a short form returns the same letter, so both spellings share one case in
// read_options. The null third field makes getopt_long return the code instead of storing it. An
// optional argument is taken only after an equals sign: in "--color auto" the word auto is a stray
// argument and is refused. The all-zero entry ends the table and must stay last.
constexpr option kOptions[] = {
    {"size", required_argument, nullptr, 's'},
    {"fps", required_argument, nullptr, 'r'},
    {"alternate-screen", no_argument, nullptr, kAlternateScreen},
    {"module", required_argument, nullptr, 'm'},
    {"no-music", no_argument, nullptr, kNoMusic},
    {"seed", required_argument, nullptr, kSeed},
    {"frames", required_argument, nullptr, kFrames},
    {"data", required_argument, nullptr, kData},
    {"screensaver", no_argument, nullptr, kScreensaver},
    {"color", optional_argument, nullptr, kColour},
    {"telnet", no_argument, nullptr, kTelnet},
    {"time-limit", required_argument, nullptr, kTimeLimit},
    {"record", required_argument, nullptr, kRecord},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The ranges and the 25 frames a second are plain text here, so a change to the constants has to
// be repeated in this text and, for the ranges, in the messages of read_options.
constexpr const char* kUsage =
    "Usage: sumbria [OPTION]...\n"
    "Plays a movie intro drawn with text characters while its music plays: a pan\n"
    "over a map of Europe, Africa and the Middle East, a running man, then the\n"
    "group's mark over a field of stars with a scrolling message, until q or\n"
    "Ctrl-C. With no options it asks for the size of the screen and for the\n"
    "frame rate.\n"
    "\n"
    "  -s, --size=WxH          a screen of W columns and H rows (1 to 4096 each)\n"
    "                            instead of asking; --size=auto takes the\n"
    "                            terminal's size and follows it when it changes\n"
    "  -r, --fps=N             N frames per second (1 to 1000000000) instead of\n"
    "                            asking\n"
    "      --alternate-screen  play on the terminal's alternate screen with the\n"
    "                            cursor hidden, and leave the terminal as it was\n"
    "      --color[=WHEN]      show the scenes in colour: always (--color alone),\n"
    "                            never (the default) or auto (when standard output\n"
    "                            is a terminal with colours and NO_COLOR is unset)\n"
    "  -m, --module=FILE       play the tracker module FILE (MOD, S3M, XM, IT and\n"
    "                            the other formats libmikmod reads) instead of\n"
    "                            the intro's own music; FILE may be a pipe, as in\n"
    "                            --module=<(zcat song.xm.gz)\n"
    "      --no-music          play without any sound\n"
    "      --seed=N            start the scenes from random seed N (0 to\n"
    "                            4294967295), so that two runs look the same\n"
    "      --frames=N          end with status 0 after N frames\n"
    "      --data=DIR          read the map, the pictures and the music from DIR\n"
    "                            instead of the installed data folder (the\n"
    "                            current directory, for the program as built)\n"
    "      --screensaver       play silently on the alternate screen at the\n"
    "                            terminal's size with no banner or questions\n"
    "                            (25 frames a second unless --fps says), until\n"
    "                            any key is pressed; a --module still plays\n"
    "      --telnet            standard input and output are a telnet connection:\n"
    "                            follow the viewer's window, read its keys, no\n"
    "                            music (for inetd and systemd socket units)\n"
    "      --time-limit=SECONDS  end with status 0 after SECONDS (1 to 1000000000)\n"
    "      --record=FILE       record what the intro writes, with its timing, in\n"
    "                            FILE as an asciicast (asciinema play FILE plays\n"
    "                            it); an existing FILE is replaced by a new file\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Each frame lasts about two frame periods. q ends the intro at any time once it\n"
    "plays, and so does Ctrl-C.\n";

// A whole decimal number from low to high: no sign, no blank, nothing after.
template <typename Number>
std::optional<Number> number_in(std::string_view text, Number low, Number high) {
  Number value{};
  // from_chars would read a leading minus for a signed Number, so a digit is demanded first. This
  // also turns away the empty text that size_in passes for "x25" or "80x".
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for the type sets error; "25x" parses as 25 but leaves end short of the
  // text; the rest is the range, both ends included. Leading zeros pass, so "007" is 7.
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<ScreenSize> size_in(std::string_view text) {
  // Splits at the first x and lets number_in refuse what is left over: "80x25x3" gives 80 and
  // "25x3", and the second part fails. A capital X does not count as the separator.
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

// Throws UsageError naming what cannot be read at path and why.
[[noreturn]] void unreadable(const char* what, const std::filesystem::path& path, int error) {
  throw UsageError(std::string("cannot read ") + what + " '" + path.string() +
                   "': " + std::strerror(error));
}

// A module is a file or a pipe that a program writes it into. Looking never
// waits: a FIFO that nobody writes to is refused at once.
void check_module_readable(const std::filesystem::path& path) {
  const ModuleFile file(path.string());
  if (file.error() != 0) {
    unreadable("the module", path, file.error());
  }
  switch (file.kind()) {
    case ModuleFileKind::regular:
    case ModuleFileKind::pipe:
      return;
    // unreadable never returns, so this case does not run on into the next. The path opened
    // without an error, so the reason has to be supplied here as EISDIR.
    case ModuleFileKind::directory:
      unreadable("the module", path, EISDIR);
    case ModuleFileKind::fifo:
    case ModuleFileKind::device:
    case ModuleFileKind::socket:
      throw UsageError("cannot read the module '" + path.string() + "': it is " +
                       module_file_kind_name(file.kind()) +
                       ", not a file; give a module file, or a program's output as in "
                       "--module=<(zcat FILE.gz)");
  }
}

// Opening the folder shows that it exists, is a directory and can be listed; a plain file in its
// place fails with ENOTDIR. Whether it holds the map is not asked here.
void check_folder_readable(const char* what, const std::filesystem::path& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    unreadable(what, path, errno);
  }
  closedir(folder);
}

// What each option says on its own, before the rules between them.
struct Options {
  CommandLine::Action action = CommandLine::Action::play;
  // AskSize also stands for "no --size given", which is how apply_rules knows that the screensaver
  // may choose the size.
  ScreenChoice screen = AskSize{};
  // An empty optional, here and below, means that the option was not given. apply_rules needs that
  // difference, for instance to fill in the screensaver's rate only when there is no --fps.
  std::optional<std::int32_t> frames_per_second;
  bool alternate_screen = false;
  ColourWhen colour = ColourWhen::never;
  std::optional<std::filesystem::path> module;
  bool no_music = false;
  std::optional<unsigned> seed;
  std::optional<std::int64_t> frames;
  std::optional<std::filesystem::path> data;
  bool screensaver = false;
  bool telnet = false;
  std::optional<unsigned> time_limit_s;
  std::optional<std::filesystem::path> record;
};

// Reads the arguments in the GNU style (getopt_long). Throws UsageError for
// an option it does not know or a value it cannot take.
Options read_options(int argc, char* argv[]) {
  // getopt_long names the program after the first argument in its messages.
  std::vector<char*> arguments(argv, argv + argc);
  // getopt_long wants writable char pointers, so the name is copied. arguments[0] points into this
  // string, which therefore has to live as long as the parsing does.
  std::string name = kProgramName;
  // argc may be 0; the placeholder makes sure that there is an element 0 to overwrite.
  if (arguments.empty()) {
    arguments.push_back(nullptr);
  }
  arguments[0] = name.data();
  // The list ends in a null pointer, as argv does, and count leaves it out: for "sumbria -r 30"
  // the vector holds four entries and count is 3.
  arguments.push_back(nullptr);
  const int count = static_cast<int>(arguments.size()) - 1;

  Options options;
  optind = 0;  // starts getopt_long afresh, whatever parsed before
  // getopt_long then prints its own message for an unknown option or a missing value, which is why
  // the default case below throws with an empty text.
  opterr = 1;
  for (;;) {
    // GNU getopt_long may move arguments that are not options to the end as it goes. It works on
    // the copied pointers, so the caller's argv keeps its order.
    const int code = getopt_long(count, arguments.data(), "s:r:m:hV", kOptions, nullptr);
    if (code == -1) {
      break;
    }
    // optarg is null for an option without an argument, and a string_view must not be built from a
    // null pointer.
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (code) {
      case 's':
        if (value == "auto") {
          options.screen = FollowSize{};
        } else if (const auto size = size_in(value)) {
          options.screen = FixedSize{*size};
        } else {
          throw UsageError("invalid size '" + std::string(value) +
                           "': give WxH, each from 1 to 4096 (such as 80x25), or auto");
        }
        break;
      case 'r':
        // A refused value leaves the optional empty, and the test below throws at once, so an
        // Options that is returned never hides a bad rate as one that was not given. The seed,
        // frame count and time limit follow the same pattern.
        options.frames_per_second = number_in<std::int32_t>(value, 1, kMaxFramesPerSecond);
        if (!options.frames_per_second) {
          throw UsageError("invalid frame rate '" + std::string(value) +
                           "': give a whole number from 1 to 1000000000");
        }
        break;
      case 'm':
        options.module = std::filesystem::path(value);
        break;
      case kAlternateScreen:
        options.alternate_screen = true;
        break;
      case kNoMusic:
        options.no_music = true;
        break;
      case kSeed:
        options.seed = number_in<unsigned>(value, 0, std::numeric_limits<unsigned>::max());
        if (!options.seed) {
          throw UsageError("invalid seed '" + std::string(value) +
                           "': give a whole number from 0 to 4294967295");
        }
        break;
      case kFrames:
        options.frames =
            number_in<std::int64_t>(value, 1, std::numeric_limits<std::int64_t>::max());
        if (!options.frames) {
          throw UsageError("invalid number of frames '" + std::string(value) +
                           "': give a whole number from 1 up");
        }
        break;
      case kData:
        options.data = std::filesystem::path(value);
        break;
      case kScreensaver:
        options.screensaver = true;
        break;
      case kColour:
        // "--color" alone leaves optarg null and means always, while "--color=" gives an empty
        // value and is refused; value by itself could not tell the two apart.
        if (optarg == nullptr || value == "always") {
          options.colour = ColourWhen::always;
        } else if (value == "never") {
          options.colour = ColourWhen::never;
        } else if (value == "auto") {
          options.colour = ColourWhen::automatic;
        } else {
          throw UsageError("invalid colour choice '" + std::string(value) +
                           "': give --color=always, never or auto");
        }
        break;
      case kTelnet:
        options.telnet = true;
        break;
      case kRecord:
        if (value.empty()) {
          throw UsageError("--record needs the name of a file to write the recording to");
        }
        options.record = std::filesystem::path(value);
        break;
      case kTimeLimit:
        options.time_limit_s = number_in<unsigned>(value, 1, kMaxTimeLimitSeconds);
        if (!options.time_limit_s) {
          throw UsageError("invalid time limit '" + std::string(value) +
                           "': give a whole number of seconds from 1 to 1000000000");
        }
        break;
      case 'h':
        // Reading goes on after --help, so a bad option behind it still throws, and of --help and
        // --version the later one wins.
        options.action = CommandLine::Action::help;
        break;
      case 'V':
        options.action = CommandLine::Action::version;
        break;
      default:  // getopt_long has said what is wrong
        throw UsageError("");
    }
  }
  // optind now stands at the first argument that is not an option, or at count when there is none.
  if (optind < count) {
    throw UsageError(std::string("unexpected argument '") +
                     arguments[static_cast<std::size_t>(optind)] +
                     "': the intro takes options only");
  }
  return options;
}

// Whether NO_COLOR asks for no colour: set, and not empty.
bool no_colour_asked() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour != nullptr && *no_colour != '\0';
}

// The rules between the options: what cannot go together, and what an
// option brings with it; no_colour is NO_COLOR's wish. Throws UsageError for
// options that cannot go together.
CommandLine apply_rules(Options options, bool no_colour) {
  // Tests what was given, not what the rules derive: --telnet and --screensaver may set
  // line.no_music themselves further down, and a --module is welcome with the screensaver.
  if (options.module && options.no_music) {
    throw UsageError("--module and --no-music cannot be used together");
  }
  CommandLine line;
  line.action = options.action;
  line.time_limit_s = options.time_limit_s;
  line.frames_per_second = options.frames_per_second;
  line.module = options.module;
  line.no_music = options.no_music;
  line.seed = options.seed;
  line.frames = options.frames;
  line.data = options.data;
  line.record = options.record;
  // Colour asked for on the command line wins over NO_COLOR, as the
  // convention has it; the banner is coloured otherwise, as it always was.
  if (no_colour && options.colour != ColourWhen::always) {
    // NO_COLOR changes only the banner here. The choice for the scenes is passed on unresolved
    // below, automatic included.
    line.banner = BannerLook::plain;
  }
  // This branch returns early, so none of the terminal rules below apply to a telnet viewer.
  if (options.telnet) {
    // A viewer's process has a socket and nothing else: no terminal of the
    // program's own to take over, and no sound to play.
    if (options.alternate_screen || options.screensaver) {
      throw UsageError("--alternate-screen and --screensaver need a terminal, not --telnet");
    }
    if (options.module) {
      throw UsageError(
          "--module and --telnet cannot be used together: there is no sound on a "
          "telnet connection");
    }
    if (options.record) {
      throw UsageError(
          "--record and --telnet cannot be used together: only the program's own terminal is "
          "recorded");
    }
    line.no_music = true;
    line.viewer = TelnetViewerOptions{.screen = options.screen, .colour = options.colour};
    return line;
  }
  LocalTerminalOptions terminal{.screen = options.screen,
                                .alternate_screen = options.alternate_screen,
                                .colour = options.colour};
  if (options.screensaver) {
    // A screen left alone is no place for sound out of nowhere, nor for
    // questions; a size of its own still wins over the terminal's.
    terminal.alternate_screen = true;
    terminal.any_key_quits = true;
    if (std::holds_alternative<AskSize>(terminal.screen)) {
      terminal.screen = FollowSize{};
    }
    // Silent unless a module was asked for. This cannot undo a --no-music, since that together
    // with --module has already thrown.
    line.no_music = !options.module;
    // With --fps=60 the rate stays 60; without --fps it becomes 25, so it is never left empty
    // here.
    line.frames_per_second = options.frames_per_second.value_or(kScreensaverFramesPerSecond);
    // An empty banner means none at all. This has to come after the NO_COLOR rule above, which
    // would fill the optional again.
    line.banner.reset();
  }
  // The viewer gets a copy, so changes to terminal have to be made before this line.
  line.viewer = terminal;
  return line;
}

}  // namespace

// The environment is read here and handed in, so apply_rules depends on its arguments alone. Help
// and version are only recorded in the action, for the caller to carry out.
CommandLine parse_command_line(int argc, char* argv[]) {
  return apply_rules(read_options(argc, argv), no_colour_asked());
}

void write_usage(std::FILE* out) { std::fputs(kUsage, out); }

void write_version(std::FILE* out) { std::fprintf(out, "%s %s\n", kProgramName, SUMBRIA_VERSION); }

// The data folder comes first because the intro's own music is found relative to it. The viewer,
// recording, time limit and action are not carried over; they stay in the CommandLine.
IntroOptions intro_options_for(const CommandLine& line) {
  IntroOptions options;
  if (line.data) {
    check_folder_readable("the data folder", *line.data);
    options.asset_dir = *line.data;
  } else {
    // This may be an empty path, meaning the current directory, and unlike a given --data it is
    // not checked here.
    options.asset_dir = default_asset_dir();
  }
  if (line.no_music) {
    // The other two branches write through options.music and rely on the value that IntroOptions
    // starts with, so music is emptied only when neither of them runs.
    options.music.reset();
  } else if (line.module) {
    check_module_readable(*line.module);
    // Used as given: a relative path counts from the current directory, not from --data.
    options.music->module_path = line.module->string();
  } else {
    // Joins the default name already in module_path to the folder: with "media" as the folder, a
    // name N becomes "media/N", and with an empty folder it stays N.
    options.music->module_path = (options.asset_dir / options.music->module_path).string();
  }
  options.frames_per_second = line.frames_per_second;
  options.seed = line.seed;
  options.frame_limit = line.frames;
  options.banner = line.banner;
  return options;
}

}  // namespace sumbria
