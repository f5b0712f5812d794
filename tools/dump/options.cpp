/*
 * Parses the command line into Options. It takes the program name from argv[0], then makes one
 * pass over the arguments, taking each option's value after '=' or from the next argument, plus a
 * single positional FILE. Cross-checks run last. Failures return usage_error with the message in
 * error. --help and --version return run at once, skipping the remaining arguments and checks.
 */
#include "options.h"

#include <charconv>
#include <string_view>

namespace zorveka::dump {
namespace {

// For an unsigned type, from_chars takes only digits: no sign and no spaces. The whole text must
// be consumed, so "12x" and "" are refused, and an overflow is an error.
bool whole_number(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  auto [p, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && p == end;
}

std::string program_name(const char* argv0) {
  // A missing or empty argv[0] falls back to a default name.
  std::string name = argv0 != nullptr && *argv0 ? argv0 : "zorveka-dump";
  const std::size_t slash = name.find_last_of("/\\");
  // The directory and ".exe" are stripped, so "C:\bin\zorveka-dump.exe" becomes "zorveka-dump". A
  // name ending in a slash is kept whole.
  if (slash != std::string::npos && slash + 1 < name.size()) name.erase(0, slash + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::string usage(const std::string& program) {
  return "usage: " + program +
         " FILE --layout LETTERS [--csv] [--skip N] [--count N] [--npy OUT] [--no-check]\n"
         "       " + program + " FILE --guess [SIZE]\n";
}

std::string help(const std::string& program) {
  return usage(program) +
         "\n"
         "Prints the records of a headerless file, read through the ZORVEKA library with its\n"
         "typed reads; a summary of whole records and bytes left over goes to standard error.\n"
         "\n"
         "  --layout LETTERS  one letter per value of a record, repeated to the end of the file:\n"
         "                    b byte, h int16, i int32, f float, d double read as a float\n"
         "                    (its column, double_as_float, shows the double narrowed to a single)\n"
         "  --csv             comma-separated lines, not a table\n"
         "  --skip N          start after the first N records (read and dropped: no seek)\n"
         "  --count N         print at most N records\n"
         "  --npy OUT         also write the records to OUT as a NumPy .npy structured array;\n"
         "                    OUT - writes it to standard output instead of the text\n"
         "  --no-check        no warnings about columns that do not look like their type\n"
         "  --guess [SIZE]    rank the layouts of SIZE bytes (or of every size from 1 to 32)\n"
         "                    by how plausible their columns look, and print the best\n"
         "  --progress        a progress line on standard error for files over 64 MiB,\n"
         "                    even where it is not a terminal\n"
         "\n"
         "Exit status: 0; 1 when the file's size is not a whole number of records; 2 for an\n"
         "error. A reader that stops early (| head) ends it as it ends cat.\n";
}

Parsed parse_options(int argc, char** argv, Options& options, std::string& error) {
  options.program = program_name(argc > 0 ? argv[0] : nullptr);
  bool no_more_options = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> attached;
    // Only long options of three or more characters split at '='. "--", "-h" and every argument
    // after "--" stay unsplit.
    if (!no_more_options && arg.size() > 2 && arg.substr(0, 2) == "--") {
      const std::size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        attached = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    // The value of an option: after '=' or the next argument.
    auto value = [&](std::string_view& out) {
      if (attached) {
        out = *attached;
        return true;
      }
      if (i + 1 >= argc) {
        error = "argument " + std::string(arg) + ": expected one argument";
        return false;
      }
      // Consuming the next argument advances i, so the loop does not read that argument again.
      out = argv[++i];
      return true;
    };
    auto records = [&](std::uint64_t& out) {
      std::string_view text;
      if (!value(text)) return false;
      if (!whole_number(text, out)) {
        error = "argument " + std::string(arg) + ": '" + std::string(text) +
                "' is not a whole number of records";
        return false;
      }
      return true;
    };
    std::string_view text;
    std::uint64_t number = 0;
    // Positional means anything not starting with '-', a lone "-", or any argument after "--". A
    // second positional is an error.
    if (no_more_options || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!options.file.empty()) {
        error = "unrecognized argument: " + std::string(arg);
        return Parsed::usage_error;
      }
      options.file = std::string(arg);
    } else if (arg == "--") {
      no_more_options = true;
    } else if (arg == "--layout") {
      if (!value(text)) return Parsed::usage_error;
      options.layout = std::string(text);
    } else if (arg == "--csv" && !attached) {
      options.csv = true;
    } else if (arg == "--skip") {
      if (!records(number)) return Parsed::usage_error;
      options.skip = number;
    } else if (arg == "--count") {
      if (!records(number)) return Parsed::usage_error;
      options.count = number;
    } else if (arg == "--npy") {
      if (!value(text)) return Parsed::usage_error;
      options.npy = std::string(text);
    } else if (arg == "--guess") {
      options.guess = true;
      // SIZE is optional: taken when attached or when the next argument is a number.
      if (attached) {
        if (!whole_number(*attached, options.guess_size) || options.guess_size == 0) {
          error = "argument --guess: '" + std::string(*attached) + "' is not a record size";
          return Parsed::usage_error;
        }
      } else if (i + 1 < argc && whole_number(argv[i + 1], number) && number > 0) {
        options.guess_size = number;
        ++i;
      }
    } else if (arg == "--progress" && !attached) {
      options.progress = true;
    } else if (arg == "--no-check" && !attached) {
      options.no_check = true;
    } else if ((arg == "--help" || arg == "-h") && !attached) {
      options.help = true;
      return Parsed::run;
    } else if (arg == "--version" && !attached) {
      options.version = true;
      return Parsed::run;
    } else {
      // argv[i] is used here, not arg, so the message shows the full text, including any "=value".
      error = "unrecognized argument: " + std::string(argv[i]);
      return Parsed::usage_error;
    }
  }
  if (options.file.empty()) {
    error = "the following arguments are required: FILE";
    return Parsed::usage_error;
  }
  // These checks run after every argument is read, so option order does not matter.
  if (options.guess && (options.layout || options.npy || options.csv)) {
    error = "--guess takes no --layout, --csv or --npy";
    return Parsed::usage_error;
  }
  if (!options.guess && !options.layout) {
    error = "the following arguments are required: --layout (or --guess)";
    return Parsed::usage_error;
  }
  return Parsed::run;
}

}  // namespace zorveka::dump
