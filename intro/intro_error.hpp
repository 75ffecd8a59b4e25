#pragma once

#include <cstdio>
#include <string>

#include "common/failure.hpp"

namespace sumbria {

// The name the program gives itself in what it writes, whatever file it was
// started from: the installed launcher is sumbria, and so is the program.
inline constexpr const char* kProgramName = "sumbria";

// What a failed allocation ends the intro with.
inline constexpr const char* kOutOfMemory = "there is not enough memory to run the intro.";

// Writes what ended the intro on err, the one way every failure reaches the
// user: the program's name and the sentence, and after a usage error the
// hint to --help, as GNU tools give it. Returns the status to exit with.
int report_failure(const IntroError& error, std::FILE* err);

// Writes, in the same voice, a sentence about something that stopped while
// the intro goes on.
void report_notice(const std::string& sentence, std::FILE* err);

}  // namespace sumbria
