#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "canvas/screen.hpp"
#include "intro/intro.hpp"

namespace sumbria {

// The name the program gives itself in what it writes, whatever file it was
// started from: the installed launcher is sumbria, and so is the program.
inline constexpr const char* kProgramName = "sumbria";

// What the command line asks for. With no options the intro is exactly the
// one of the dialogue; every option adds to it.
struct CommandLine {
  enum class Action { play, help, version };
  Action action = Action::play;
  std::optional<ScreenSize> size;                 // --size=WxH: no screen question
  bool size_follows_terminal = false;             // --size=auto
  std::optional<std::int32_t> frames_per_second;  // --fps: no rate question
  bool alternate_screen = false;
  std::optional<std::filesystem::path> module;
  bool no_music = false;
  std::optional<unsigned> seed;
  std::optional<std::int64_t> frames;
  std::optional<std::filesystem::path> data;
};

// Reads the arguments in the GNU style (getopt_long): options anywhere
// among them, long names that may be shortened, -- ends the options. A
// problem is written to err as one sentence naming the program, then
// "Try 'sumbria --help'."; the result is then none, and the program ends
// with status 2.
std::optional<CommandLine> parse_command_line(int argc, char* argv[], std::FILE* err);

// --help and --version, on out.
void write_usage(std::FILE* out);
void write_version(std::FILE* out);

// The intro that a parsed command line asks for, once what it names has
// been looked at: the module and the data folder can be read, the terminal
// has a size (--size=auto) and an alternate screen (--alternate-screen). A
// problem is reported as parse_command_line reports one, and gives none.
std::optional<IntroOptions> intro_options_for(const CommandLine& command_line, std::FILE* err);

}  // namespace sumbria
