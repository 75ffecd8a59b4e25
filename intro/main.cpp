#include <cstdio>
#include <cstdlib>
#include <memory>

#include "intro/command_line.hpp"
#include "intro/intro.hpp"
#include "intro/intro_error.hpp"
#include "intro/terminal.hpp"

int main(int argc, char* argv[]) {
  using sumbria::CommandLine;
  try {
    const CommandLine line = sumbria::parse_command_line(argc, argv);
    if (line.action == CommandLine::Action::help) {
      sumbria::write_usage(stdout);
      return EXIT_SUCCESS;
    }
    if (line.action == CommandLine::Action::version) {
      sumbria::write_version(stdout);
      return EXIT_SUCCESS;
    }
    sumbria::IntroOptions options = sumbria::intro_options_for(line);
    const std::unique_ptr<sumbria::Terminal> terminal = sumbria::Terminal::open(line.terminal);
    options.terminal = terminal.get();
    options.in = terminal->in();
    return sumbria::intro_main(options);
  } catch (const sumbria::UsageError& error) {
    return sumbria::report_failure(error, stderr);
  }
}
