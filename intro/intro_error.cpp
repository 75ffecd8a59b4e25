/*
 * Writes failures and notices as lines led by the program's name, and tells usage errors from the
 * rest by their dynamic type, which decides the hint and the exit status.
 */
#include "intro/intro_error.hpp"

#include <cstdlib>

namespace sumbria {

int report_failure(const IntroError& error, std::FILE* err) {
  const std::string sentence = error.what();
  if (dynamic_cast<const UsageError*>(&error) == nullptr) {
    std::fprintf(err, "%s: %s\n", kProgramName, sentence.c_str());
    return EXIT_FAILURE;
  }
  // A usage error with an empty sentence gets the hint alone.
  if (!sentence.empty()) {
    std::fprintf(err, "%s: %s\n", kProgramName, sentence.c_str());
  }
  std::fprintf(err, "Try '%s --help'.\n", kProgramName);
  return 2;
}

void report_notice(const std::string& sentence, std::FILE* err) {
  std::fprintf(err, "%s: %s\n", kProgramName, sentence.c_str());
}

}  // namespace sumbria
