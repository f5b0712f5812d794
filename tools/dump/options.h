// The command line of zorveka-dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorveka::dump {

struct Options {
  std::string program = "zorveka-dump";  // the name in messages: argv[0] without folder
  std::string file;
  std::optional<std::string> layout;
  bool csv = false;
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> count;
  std::optional<std::string> npy;  // "-" for standard output instead of the text
  bool guess = false;
  std::uint64_t guess_size = 0;  // 0: every size up to kMaxGuessSize
  bool progress = false;         // a progress line on standard error whatever it is
  bool no_check = false;         // no layout check
  bool help = false;
  bool version = false;
};

enum class Parsed { run, usage_error };

// Parses argv; on a usage error, error says what is wrong.
Parsed parse_options(int argc, char** argv, Options& options, std::string& error);

// The usage lines, and the whole help text.
std::string usage(const std::string& program);
std::string help(const std::string& program);

}  // namespace zorveka::dump
