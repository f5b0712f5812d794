// zorveka-dump: the records of a headerless file, read through the ZORVEKA
// library as any host reads them, as a table, CSV or a NumPy file; or a
// guess at the file's layout.
#include <cstdio>

#include "commands.h"
#include "options.h"
#include "platform.h"
#include "zorveka.h"

int main(int argc, char** argv) {
  using namespace zorveka::dump;
  // The same bytes on every platform: line feeds, no carriage returns added.
  set_binary(stdout);
  set_binary(stderr);
  Options options;
  std::string error;
  if (parse_options(argc, argv, options, error) == Parsed::usage_error) {
    std::fprintf(stderr, "%s%s: error: %s\n", usage(options.program).c_str(),
                 options.program.c_str(), error.c_str());
    return kError;
  }
  if (options.help) {
    std::fputs(help(options.program).c_str(), stdout);
    return kOk;
  }
  if (options.version) {
    std::printf("%s %d.%d.%d\n", options.program.c_str(), ZORVEKA_VERSION_MAJOR,
                ZORVEKA_VERSION_MINOR, ZORVEKA_VERSION_PATCH);
    return kOk;
  }
  return options.guess ? run_guess(options) : run_dump(options);
}
