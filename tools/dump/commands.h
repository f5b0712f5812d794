// The two things the command does: print the records of a file in a
// layout, or guess the layout.
#pragma once

#include "options.h"

namespace zorveka::dump {

enum ExitStatus { kOk = 0, kBytesLeftOver = 1, kError = 2 };

// Prints the records as options say; messages go to standard error.
ExitStatus run_dump(const Options& options);

// Ranks candidate layouts of the file and prints the best.
ExitStatus run_guess(const Options& options);

// Prints "PROGRAM: error: message" on standard error and returns kError.
ExitStatus fail(const Options& options, const std::string& message);

}  // namespace zorveka::dump
