// A folder for a fuzzer's files, created at the first call and removed when
// the process exits.
#pragma once

#include <string>

namespace zorveka::fuzzing {

// The folder's path; the same for the whole run.
const std::string& scratch_folder();

}  // namespace zorveka::fuzzing
