#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <variant>

#include "intro/command_line.hpp"
#include "intro/intro.hpp"
#include "intro/intro_error.hpp"
#include "viewers/exit_signals.hpp"
#include "viewers/local_terminal.hpp"
#include "viewers/telnet_viewer.hpp"

namespace {

// The viewer that the command line names, opened.
std::unique_ptr<sumbria::Viewer> open_viewer(const sumbria::CommandLine& line) {
  if (const auto* telnet = std::get_if<sumbria::TelnetViewerOptions>(&line.viewer)) {
    return sumbria::TelnetViewer::open(*telnet);
  }
  return sumbria::LocalTerminal::open(std::get<sumbria::LocalTerminalOptions>(line.viewer));
}

}  // namespace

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
    if (line.time_limit_s) {
      sumbria::exit_signals_limit_time(*line.time_limit_s);
    }
    const std::unique_ptr<sumbria::Viewer> viewer = open_viewer(line);
    options.viewer = viewer.get();
    return sumbria::intro_main(options);
  } catch (const sumbria::IntroError& error) {
    return sumbria::report_failure(error, stderr);
  } catch (const std::bad_alloc&) {
    return sumbria::report_failure(sumbria::IntroError(sumbria::kOutOfMemory), stderr);
  }
}
