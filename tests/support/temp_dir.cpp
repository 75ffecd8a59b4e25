/*
 * Makes a uniquely named folder under the system's temporary path and deletes it recursively on
 * destruction.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace sumbria {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sumbria_test_XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("could not make a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error code given, a failed removal does not throw from the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("could not write " + file(name));
  }
}

}  // namespace sumbria
