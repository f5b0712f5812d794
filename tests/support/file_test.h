// A test fixture with a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace zorveka::testing {

class FileTest : public ::testing::Test {
 protected:
  // The full name of a file in the scratch folder.
  std::string name(const char* file) const { return dir_.file(file); }

  TempDir dir_;
};

}  // namespace zorveka::testing
