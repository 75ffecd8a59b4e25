#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <variant>

#include "intro/intro.hpp"
#include "viewers/local_terminal.hpp"
#include "viewers/telnet_viewer.hpp"

namespace sumbria {

// What the command line asks for. With no options the intro is exactly the
// one of the dialogue; every option adds to it.
struct CommandLine {
  enum class Action { play, help, version };
  Action action = Action::play;
  // Who watches: the terminal the program runs in, or a telnet viewer on
  // standard input and output.
  std::variant<LocalTerminalOptions, TelnetViewerOptions> viewer;
  std::optional<unsigned> time_limit_s;           // the program ends, with status 0, after this
  std::optional<std::int32_t> frames_per_second;  // --fps: no rate question
  std::optional<std::filesystem::path> module;
  bool no_music = false;
  std::optional<unsigned> seed;
  std::optional<std::int64_t> frames;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> record;  // the asciicast file the show is recorded in
  std::optional<BannerLook> banner = BannerLook::coloured;  // none: straight to the show
};

// Reads the arguments in the GNU style (getopt_long): options anywhere
// among them, long names that may be shortened, -- ends the options; and
// NO_COLOR from the environment. Throws UsageError for a problem.
CommandLine parse_command_line(int argc, char* argv[]);

// --help and --version, on out.
void write_usage(std::FILE* out);
void write_version(std::FILE* out);

// The intro that a parsed command line asks for, once the module and the
// data folder it names have been found readable; the viewer is the caller's
// to open. Throws UsageError for one that cannot be read.
IntroOptions intro_options_for(const CommandLine& command_line);

}  // namespace sumbria
