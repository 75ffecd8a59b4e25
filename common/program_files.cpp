/*
 * Finds installed files from where the running program lies, as the link /proc/self/exe tells it;
 * a link that cannot be read gives an empty folder and so no file, without an exception.
 */
#include "common/program_files.hpp"

#include <system_error>

namespace sumbria {

std::filesystem::path program_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

std::optional<std::filesystem::path> installed_file(std::string_view way, std::string_view name) {
  const std::filesystem::path folder = program_folder();
  if (folder.empty()) {
    return std::nullopt;
  }
  // An absolute way replaces the folder in this join.
  const std::filesystem::path file = (folder / way / name).lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    return std::nullopt;
  }
  return file;
}

}  // namespace sumbria
