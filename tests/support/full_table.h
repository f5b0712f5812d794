// Every entry of the stream table taken, for tests of what an open does
// when none is free.
#pragma once

#include <string>
#include <vector>

#include "zorveka.h"

namespace zorveka::testing {

// Opens file for reading until the library refuses, and closes every handle
// it got when it goes.
class FullTable {
 public:
  explicit FullTable(const std::string& file) {
    for (Handle h = OpenRead(file.c_str()); h != nullptr; h = OpenRead(file.c_str())) handles_.push_back(h);
  }
  ~FullTable() {
    for (Handle h : handles_) Close(h);
  }
  FullTable(const FullTable&) = delete;
  FullTable& operator=(const FullTable&) = delete;

  std::size_t size() const { return handles_.size(); }

 private:
  std::vector<Handle> handles_;
};

}  // namespace zorveka::testing
