/*
 * Implements the scratch folder and the whole-file byte helpers. The constructor claims a new,
 * randomly named folder under the system temporary folder. The destructor deletes that folder with
 * everything in it. read_bytes and write_bytes move a file's entire content as raw bytes.
 */
#include "temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zorveka::testing {

TempDir::TempDir() {
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zorveka-test-" + std::to_string(entropy()));
    // create_directory returns false when the name already exists, so a clash moves on to another
    // random name; 100 clashes throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Adding owner permissions first lets remove_all delete a folder a test made read-only; errors
  // are ignored so the destructor cannot throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

Bytes read_bytes(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& file_name, const Bytes& bytes) {
  std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file_name);
}

}  // namespace zorveka::testing
