#include "music/module_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace sumbria {
namespace {

// libmikmod's readers count a module's bytes in a long, and its loaders seek
// in them with an int now and then.
constexpr std::size_t kMaxModuleBytes = INT_MAX;

ModuleFileKind kind_of(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) {
    return ModuleFileKind::regular;  // a file whose kind cannot be told fails when it is read
  }
  if (S_ISDIR(status.st_mode)) {
    return ModuleFileKind::directory;
  }
  if (S_ISFIFO(status.st_mode)) {
    // Both are FIFOs to fstat; only the kernel's pipe file system holds the
    // pipes that programs write into and that have no name.
    struct statfs file_system {};
    const bool pipe = fstatfs(fd, &file_system) == 0 && file_system.f_type == PIPEFS_MAGIC;
    return pipe ? ModuleFileKind::pipe : ModuleFileKind::fifo;
  }
  return S_ISSOCK(status.st_mode) ? ModuleFileKind::socket : ModuleFileKind::device;
}

MusicFailure not_loaded(std::string reason) { return {MusicFault::module, std::move(reason)}; }

}  // namespace

ModuleFile::ModuleFile(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  kind_ = kind_of(fd_);
}

ModuleFile::~ModuleFile() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

MusicResult<std::string> ModuleFile::read_all() {
  // A pipe is read as it is written, however slowly its writer goes.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return not_loaded(std::strerror(errno));
  }
  std::string bytes;
  struct stat status {};
  if (fstat(fd_, &status) == 0 && status.st_size > 0) {
    bytes.reserve(std::min(kMaxModuleBytes + 1, static_cast<std::size_t>(status.st_size)));
  }
  char buffer[1 << 16];
  while (bytes.size() <= kMaxModuleBytes) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got == 0) {
      return bytes;
    }
    if (got < 0 && errno != EINTR) {
      return not_loaded(std::strerror(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  return not_loaded("Module too large: over 2 GiB");
}

std::FILE* ModuleFile::take_stream() {
  std::FILE* stream = fd_ >= 0 ? fdopen(fd_, "rb") : nullptr;
  if (stream != nullptr) {
    fd_ = -1;
  }
  return stream;
}

const char* module_file_kind_name(ModuleFileKind kind) {
  switch (kind) {
    case ModuleFileKind::regular:
      return "a file";
    case ModuleFileKind::pipe:
      return "a pipe";
    case ModuleFileKind::directory:
      return "a directory";
    case ModuleFileKind::fifo:
      return "a FIFO";
    case ModuleFileKind::device:
      return "a device";
    case ModuleFileKind::socket:
      return "a socket";
  }
  return "a file";
}

}  // namespace sumbria
