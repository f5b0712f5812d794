// Runs operations against the library and the reference model side by side
// and compares after every call: the status or Close result, the handle an
// open returns, both slots by bit pattern, which kinds of OS call were made,
// and at chosen points the bytes another opener sees in every file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "injected_faults.h"
#include "model_operations.h"
#include "reference_model.h"
#include "zorveka.h"

namespace zorveka::model {

class ModelHarness {
 public:
  // Works on files inside folder (an existing, empty folder). Learns the
  // handle value of every table entry first, so the table must be empty.
  explicit ModelHarness(const std::string& folder);
  // Closes whatever is still open.
  ~ModelHarness();
  ModelHarness(const ModelHarness&) = delete;
  ModelHarness& operator=(const ModelHarness&) = delete;

  // Runs op; false at the first difference, described by failure().
  bool step(const Operation& op);
  // Compares every file on disk with the model; false on a difference.
  bool check_files();

  const std::string& failure() const { return failure_; }
  int open_count() const { return model_->open_count(); }
  int file_count() const { return static_cast<int>(names_.size()); }
  // Library calls compared so far.
  std::uint64_t calls() const { return calls_; }
  const testing::InjectedFaults& faults() const { return faults_; }

 private:
  struct Target {
    Handle handle = nullptr;
    int entry = -1;  // -1: no open stream behind the handle
  };
  Target resolve(const Operation& op, bool want_writer) const;
  bool open(const Operation& op, bool for_write);
  bool close(const Operation& op);
  bool transfer(const Operation& op, bool is_write);
  bool flood(const Operation& op);
  bool drain(const Operation& op);
  void inject(Trouble trouble);
  // Checks one call's result, OS calls and slots; false with failure_ set.
  bool compare(const Operation& op, const char* what, std::int64_t got, const Expected& x);
  bool fail(const std::string& message);

  std::vector<std::string> names_;       // path per file index; "" for the null name
  std::vector<FileKind> kinds_;
  std::vector<Handle> handle_of_entry_;  // learnt before the first operation
  std::unique_ptr<ReferenceModel> model_;
  testing::InjectedFaults faults_;
  std::uint64_t calls_ = 0;
  std::string failure_;
};

// What a run of generated operations came to.
struct RunResult {
  bool ok = true;
  std::uint64_t operations = 0;  // operations completed (the failing one excluded)
  std::uint64_t calls = 0;       // library calls compared
  std::string failure;
  std::string faults;            // summary of the faults injected
  static constexpr std::size_t kRecent = 12;
  std::vector<std::string> recent;  // the last operations run, the failing one last
};

// Runs up to `operations` generated operations from seed in folder (which
// must be empty). With check_every_step the files are compared after each
// operation, so that a difference shows at the first operation causing it.
RunResult run_random(std::uint64_t seed, std::uint64_t operations, std::uint64_t min_calls,
                     bool with_troubles, bool check_every_step, const std::string& folder);

}  // namespace zorveka::model
