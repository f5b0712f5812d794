// Test helpers: a scratch folder removed after each test, and whole-file
// byte access for checking what reached the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorveka::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The full name of a file inside the folder.
  std::string file(const std::string& name) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file as it is on disk now (empty if it is missing).
Bytes read_bytes(const std::string& file_name);
// Replaces a file's content.
void write_bytes(const std::string& file_name, const Bytes& bytes);

}  // namespace zorveka::testing
