#pragma once

#include <stdexcept>

namespace sumbria {

// A failure that ends the intro before or between its frames, with status 1.
// Its message is one sentence for the user that says what to do where there
// is something to do; the program writes it after its own name.
class IntroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What is asked of the program that cannot be had, ending it with status 2
// before the intro starts. Its message is one sentence without the program's
// name, or empty where getopt_long has already said what is wrong in its own
// words.
class UsageError : public IntroError {
 public:
  using IntroError::IntroError;
};

}  // namespace sumbria
