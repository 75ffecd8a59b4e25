#include "bench/drain.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sumbria {
namespace {

[[noreturn]] void fail(const char* what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

DrainedPipe::DrainedPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    fail("pipe", errno);
  }
  // A reader that is a fresh program, not a fork of this one: a fork would
  // make every page of this process copy-on-write, and the faults that
  // follow would be billed to whatever is being measured.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char cat[] = "cat";
  char* argv[] = {cat, nullptr};
  const int spawned = posix_spawnp(&reader_, "cat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (spawned != 0) {
    close(ends[1]);
    fail("posix_spawnp cat", spawned);
  }
  stream_ = fdopen(ends[1], "w");
  if (stream_ == nullptr) {
    const int error = errno;
    close(ends[1]);
    waitpid(reader_, nullptr, 0);
    fail("fdopen", error);
  }
}

DrainedPipe::~DrainedPipe() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  }
  int status = 0;
  while (waitpid(reader_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace sumbria
