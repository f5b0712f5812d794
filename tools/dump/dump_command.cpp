/*
 * Runs the dump command. It parses the layout, measures the file and works out from --skip and
 * --count which whole records to show. It then reads through the library, skipping the leading
 * records in steps and writing the shown ones as text, .npy or both in batches, while a
 * ColumnCheck counts values that do not fit their column. Output errors are looked at only after
 * everything is flushed, and a read error is reported first. Layout warnings and a summary line
 * follow on standard error, and the exit status says whether bytes were left over.
 */
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "column_check.h"
#include "commands.h"
#include "npy_writer.h"
#include "output_buffer.h"
#include "platform.h"
#include "progress.h"
#include "record_reader.h"
#include "record_text.h"

namespace zorveka::dump {
namespace {

// The progress line is advanced once per 4096 records rather than once per record.
constexpr std::uint64_t kRecordsPerStep = 1 << 12;  // between looks at the progress line
// 1 << 20 bytes is 1,048,576, so a skip of 3,000,000 bytes takes three steps.
constexpr std::uint64_t kSkipStep = 1 << 20;        // bytes skipped between looks

// counted(1, "byte") gives "1 byte", and counted(19, "byte") gives "19 bytes".
std::string counted(std::uint64_t number, const char* noun) {
  return std::to_string(number) + " " + noun + (number == 1 ? "" : "s");
}

// The closing line: whole records, which were shown, bytes left over.
std::string summary(const std::string& path, std::uint64_t size, std::uint64_t record_size,
                    std::uint64_t first, std::uint64_t shown) {
  const std::uint64_t records = size / record_size;
  const std::uint64_t left_over = size % record_size;
  std::string text = path + ": " + counted(records, "whole record") + " of " +
                     counted(record_size, "byte");
  // With 10 records, first 3 and shown 7 this adds ", 7 shown from record 3"; shown 0 adds ", none
  // shown"; showing every record adds nothing.
  if (shown != records) {
    text += shown ? ", " + std::to_string(shown) + " shown from record " + std::to_string(first)
                  : std::string(", none shown");
  }
  if (left_over == 0) return text + ", no bytes left over";
  return text + ", " + counted(left_over, "byte") + " left over: the size, " +
         counted(size, "byte") + ", is not a multiple of the record size";
}

std::string read_failure(const std::string& path, ZorvekaStatus status, std::uint64_t size) {
  // Only whole records within the size measured at the start are read, so an end of file means the
  // file shrank during the dump.
  if (status == ZORVEKA_END_OF_FILE) {
    return path + ": the file ended before the " + std::to_string(size) +
           " bytes it had when the dump began";
  }
  return path + ": the library reported a read error (status " + std::to_string(status) + ")";
}

// Deleter for the unique_ptr, so the .npy file is closed on each early return.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ExitStatus fail(const Options& options, const std::string& message) {
  std::fprintf(stderr, "%s: error: %s\n", options.program.c_str(), message.c_str());
  return kError;
}

ExitStatus run_dump(const Options& options) {
  Layout layout;
  std::string error;
  if (!parse_layout(*options.layout, layout, error)) return fail(options, error);
  std::uint64_t size = 0;
  if (!regular_file_size(options.file.c_str(), size, error)) return fail(options, error);
  // The integer division drops a partial last record; the summary reports those bytes separately.
  const std::uint64_t records = size / layout.size;
  // Clamping first keeps records - first from wrapping: with 10 records, skip 12 gives first 10,
  // shown 0; skip 8 and count 5 gives first 8, shown min(2, 5) = 2.
  const std::uint64_t first = std::min(options.skip, records);
  const std::uint64_t shown = std::min(records - first, options.count.value_or(records));

  // The text goes to standard output, unless the .npy file does.
  const bool npy_to_stdout = options.npy && *options.npy == "-";
  std::unique_ptr<std::FILE, FileCloser> npy_file;
  std::unique_ptr<OutputBuffer> npy, text;
  if (options.npy && !npy_to_stdout) {
    npy_file.reset(std::fopen(options.npy->c_str(), "wb"));
    if (!npy_file) return fail(options, *options.npy + ": cannot be created");
    npy = std::make_unique<OutputBuffer>(npy_file.get(), *options.npy);
  } else if (npy_to_stdout) {
    npy = std::make_unique<OutputBuffer>(stdout, "standard output");
  }
  // With --npy -, the .npy data alone takes standard output and no text buffer exists, so the two
  // never mix.
  if (!npy_to_stdout) text = std::make_unique<OutputBuffer>(stdout, "standard output");

  // Progress appears only for files above kProgressMinBytes, either on request or when stderr is a
  // terminal and stdout is not.
  const bool show_progress =
      size > kProgressMinBytes &&
      (options.progress || (is_terminal(stderr) && !is_terminal(stdout)));
  // The total is the bytes up to the last shown record, which matches what the skip and read loops
  // advance.
  Progress progress(show_progress ? stderr : nullptr, (first + shown) * layout.size);

  ZorvekaHandle handle = OpenRead(options.file.c_str());
  if (handle == nullptr) return fail(options, options.file + ": the library cannot open it");
  RecordReader reader(handle);
  RecordText lines(layout, options.csv, first + shown);
  ColumnCheck check(layout);
  if (text) lines.header(*text);
  if (npy) npy_header(*npy, layout, shown);

  ZorvekaStatus status = ZORVEKA_OK;
  // Each skip moves at most kSkipStep bytes, so progress keeps moving across a long skip; a failed
  // skip stops both loops.
  for (std::uint64_t left = first * layout.size; left > 0 && status == ZORVEKA_OK;) {
    const std::uint64_t step = std::min(left, kSkipStep);
    status = reader.skip(step);
    left -= step;
    progress.advance(step);
  }
  std::vector<Value> values(layout.fields.size());
  const std::uint64_t end = first + shown;
  // Records are read in batches of up to kRecordsPerStep; the inner loop breaks at the first
  // failure, and progress then counts only the records actually read.
  for (std::uint64_t number = first; number < end && status == ZORVEKA_OK;) {
    const std::uint64_t start = number;
    const std::uint64_t stop = std::min(end, number + kRecordsPerStep);
    for (; number < stop; ++number) {
      status = reader.read(layout, values.data());
      if (status != ZORVEKA_OK) break;
      if (text) lines.record(*text, number, values.data());
      if (npy) npy_record(*npy, layout, values.data());
      check.add(values.data());
    }
    progress.advance((number - start) * layout.size);
  }
  // The handle is closed before any status is checked, so it is released on every path below.
  Close(handle);
  progress.clear();
  if (text) text->flush();
  if (npy) npy->flush();
  if (status != ZORVEKA_OK) return fail(options, read_failure(options.file, status, size));
  if (text && !text->ok()) return fail(options, text->error());
  if (npy && !npy->ok()) return fail(options, npy->error());
  // release() hands the file over before fclose, so FileCloser cannot close it a second time, and
  // a failure of the final flush to disk is still seen.
  if (npy_file && std::fclose(npy_file.release()) != 0) {
    return fail(options, *options.npy + ": cannot be written");
  }
  // Warnings are printed only once reading and writing have succeeded.
  if (!options.no_check) {
    for (const std::string& warning : check.warnings()) {
      std::fprintf(stderr, "%s: warning: %s\n", options.program.c_str(), warning.c_str());
    }
  }
  std::fprintf(stderr, "%s\n", summary(options.file, size, layout.size, first, shown).c_str());
  // Left-over bytes give status 1 even when all output succeeded.
  return size % layout.size == 0 ? kOk : kBytesLeftOver;
}

}  // namespace zorveka::dump
