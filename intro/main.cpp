#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "intro/command_line.hpp"
#include "intro/intro.hpp"
#include "intro/terminal.hpp"

int main(int argc, char* argv[]) {
  using sumbria::CommandLine;
  const auto line = sumbria::parse_command_line(argc, argv, stderr);
  if (!line) {
    return 2;
  }
  if (line->action == CommandLine::Action::help) {
    sumbria::write_usage(stdout);
    return EXIT_SUCCESS;
  }
  if (line->action == CommandLine::Action::version) {
    sumbria::write_version(stdout);
    return EXIT_SUCCESS;
  }
  auto options = sumbria::intro_options_for(*line, stderr);
  if (!options) {
    return 2;
  }
  // The last frame ends without a newline, where the cursor stays: on a
  // terminal the shell's prompt must start on a line of its own. The intro
  // ends by itself with frames shown only after --frames; every other end
  // of it is a sentence, which ends its line.
  const char* const fresh_line = isatty(STDOUT_FILENO) ? "\n" : "";
  sumbria::handle_exit_signals(fresh_line);
  const int status = sumbria::intro_main(*options);
  if (status == EXIT_SUCCESS && !options->alternate_screen) {
    std::fputs(fresh_line, stdout);
  }
  return status;
}
