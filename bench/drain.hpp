#pragma once

#include <sys/types.h>

#include <cstdio>

namespace sumbria {

// A pipe whose other end another process (cat) reads and throws away, as a
// terminal takes the frames: writing into it costs what handing bytes to a
// reader costs, and it never fills up for good.
class DrainedPipe {
 public:
  // Throws std::system_error when the pipe or the reader cannot be made.
  DrainedPipe();
  // Closes the stream and waits for the reader, by its pid, to see the end.
  ~DrainedPipe();
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;

  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  pid_t reader_ = -1;
};

}  // namespace sumbria
