#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace sumbria {

// The name the program gives itself in what it writes, whatever file it was
// started from: the installed launcher is sumbria, and so is the program.
inline constexpr const char* kProgramName = "sumbria";

// A failure that ends the intro before or between its frames, with status 1.
// Its message is one sentence for the user that says what to do where there
// is something to do, written on standard error after the program's name.
class IntroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that asks for what cannot be had, ending the program with
// status 2 before the intro starts. Its message is one sentence without the
// program's name, or empty where getopt_long has already said what is wrong
// in its own words.
class UsageError : public IntroError {
 public:
  using IntroError::IntroError;
};

// Writes what ended the intro on err, the one way every failure reaches the
// user: the program's name and the sentence, and after a usage error the
// hint to --help, as GNU tools give it. Returns the status to exit with.
int report_failure(const IntroError& error, std::FILE* err);

}  // namespace sumbria
