#include "intro/assets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "common/failure.hpp"
#include "common/program_files.hpp"

namespace sumbria {
namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  const std::filesystem::path folder = path.parent_path();
  throw IntroError(std::string("cannot ") + what + " " + path.filename().string() + " in " +
                   (folder.empty() ? std::string("the current directory") : folder.string()) +
                   ": " + std::strerror(error) +
                   "; give the folder that holds the intro's map, pictures and music with "
                   "--data=DIR.");
}

// Reads up to limit bytes, or the whole file when it is shorter. Reading to
// the end rather than asking for the file's size copes with anything that
// opens, and a directory in a file's place fails here with its own reason.
std::string read_file(const std::filesystem::path& path, std::size_t limit) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    fail("open", path, errno);
  }
  std::string text;
  // The size, where the file has one, is only a hint: it saves the map the
  // copies and page faults of growing a string by doubling.
  struct stat status {};
  if (fstat(fileno(file.get()), &status) == 0 && status.st_size > 0) {
    text.reserve(std::min(limit, static_cast<std::size_t>(status.st_size)));
  }
  char buffer[1 << 16];
  while (text.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - text.size());
    const std::size_t got = std::fread(buffer, 1, wanted, file.get());
    text.append(buffer, got);
    if (got < wanted) {
      break;
    }
  }
  if (std::ferror(file.get())) {
    fail("read", path, errno);
  }
  return text;
}

}  // namespace

std::filesystem::path default_asset_dir() {
  const std::optional<std::filesystem::path> map =
      installed_file(SUMBRIA_DATA_FROM_PROGRAM, kMapFileName);
  return map ? map->parent_path() : std::filesystem::path();
}

std::string run_picture_file_name(std::size_t index) {
  constexpr std::string_view kCounter = "0123456789abcdefghijklmno";
  return std::string("manRun0") + kCounter.at(index) + ".txt";
}

Assets load_assets(const std::filesystem::path& dir) {
  Assets assets;
  assets.map_text = read_file(dir / kMapFileName, std::numeric_limits<std::size_t>::max());
  for (std::size_t i = 0; i < kRunPictureCount; ++i) {
    assets.run_pictures[i] = read_file(dir / run_picture_file_name(i), kRunPictureMaxBytes);
  }
  return assets;
}

}  // namespace sumbria
