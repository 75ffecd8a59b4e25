/*
 * Reads the clocks, parses the command line, and then either prints help or the version or opens a
 * viewer and runs the intro in it, whose result becomes the exit status. The options hold a plain
 * pointer to the viewer, which main owns until the intro returns. A recording goes only with a
 * local terminal, and its times start from the clocks read first. An IntroError or a failed
 * allocation on the way ends in report_failure.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "common/clock.hpp"
#include "intro/command_line.hpp"
#include "intro/intro.hpp"
#include "intro/intro_error.hpp"
#include "viewers/exit_signals.hpp"
#include "viewers/frames.hpp"
#include "viewers/local_terminal.hpp"
#include "viewers/recording.hpp"
#include "viewers/telnet_viewer.hpp"

namespace {

// The moment the program started, which a recording's times count from.
struct Start {
  std::int64_t monotonic_us;
  std::int64_t unix_s;
};

// The recording that the command line asks for, opened; null for none.
std::unique_ptr<sumbria::Recording> open_recording(const sumbria::CommandLine& line,
                                                   const Start& start) {
  if (!line.record) {
    return nullptr;
  }
  sumbria::RecordingSetup setup;
  setup.path = *line.record;
  setup.title = std::string(sumbria::kProgramName) + " " + SUMBRIA_VERSION;
  // open_viewer has already returned for a telnet viewer, so this is a local one; std::get would
  // otherwise throw std::bad_variant_access, which main does not catch.
  const auto& terminal = std::get<sumbria::LocalTerminalOptions>(line.viewer);
  if (const auto* fixed = std::get_if<sumbria::FixedSize>(&terminal.screen)) {
    setup.size = fixed->size;
  }
  setup.start_us = start.monotonic_us;
  setup.start_unix_s = start.unix_s;
  // std::getenv gives null when TERM is unset, and a std::string must not be assigned from null.
  if (const char* term = std::getenv("TERM")) {
    setup.term = term;
  }
  setup.terminal_newlines = sumbria::terminal_sends_crlf(STDOUT_FILENO);
  setup.stopped = [](const std::string& sentence) { sumbria::report_notice(sentence, stderr); };
  return sumbria::recording_open(std::move(setup));
}

// The viewer that the command line names, opened.
std::unique_ptr<sumbria::Viewer> open_viewer(const sumbria::CommandLine& line, const Start& start) {
  if (const auto* telnet = std::get_if<sumbria::TelnetViewerOptions>(&line.viewer)) {
    return sumbria::TelnetViewer::open(*telnet);
  }
  return sumbria::LocalTerminal::open(std::get<sumbria::LocalTerminalOptions>(line.viewer),
                                      open_recording(line, start));
}

}  // namespace

int main(int argc, char* argv[]) {
  const Start start{sumbria::SystemClock().now_us(), static_cast<std::int64_t>(std::time(nullptr))};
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
    // When intro_main throws, the viewer is destroyed before a handler below writes its sentence.
    const std::unique_ptr<sumbria::Viewer> viewer = open_viewer(line, start);
    options.viewer = viewer.get();
    return sumbria::intro_main(options);
  } catch (const sumbria::IntroError& error) {
    return sumbria::report_failure(error, stderr);
  } catch (const std::bad_alloc&) {
    // A plain IntroError, so the status is EXIT_FAILURE and no hint to --help follows.
    return sumbria::report_failure(sumbria::IntroError(sumbria::kOutOfMemory), stderr);
  }
}
