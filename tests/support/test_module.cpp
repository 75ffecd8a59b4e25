/*
 * Copies modules made at build time to the path a test asks for, replacing a file already there.
 */
#include "tests/support/test_module.hpp"

#include <filesystem>
#include <stdexcept>

namespace sumbria {

void write_test_module(const std::string& path, int rows) {
  // For 64 rows this is tone-64.mod; a length that was not built has no such file, and the check
  // below reports it before the copy is tried.
  const std::filesystem::path made =
      std::filesystem::path(SUMBRIA_TEST_MODULES) / ("tone-" + std::to_string(rows) + ".mod");
  if (!std::filesystem::is_regular_file(made)) {
    throw std::invalid_argument(
        "the build makes no test module of " + std::to_string(rows) +
        " rows: add it to SUMBRIA_TEST_MODULE_ROWS in tests/support/CMakeLists.txt");
  }
  std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
}

void write_test_s3m(const std::string& path) {
  std::filesystem::copy_file(std::filesystem::path(SUMBRIA_TEST_MODULES) / "tone-64-1mib.s3m", path,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace sumbria
