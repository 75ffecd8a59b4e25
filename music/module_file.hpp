#pragma once

#include <cstdio>
#include <string>

#include "music/result.hpp"

namespace sumbria {

// What a module's path leads to. A pipe is one that a program writes into
// and that the intro was handed, as the shell's <(zcat FILE) hands one over;
// a FIFO is a name in the file system that anyone may open to write to, or
// nobody ever.
enum class ModuleFileKind { regular, pipe, directory, fifo, device, socket };

// A module's file opened for reading without waiting for anything: opened
// plainly, a FIFO waits for a writer, for good if none comes.
class ModuleFile {
 public:
  explicit ModuleFile(const std::string& path);
  ~ModuleFile();
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  // errno's value when the file could not be opened, otherwise 0.
  int error() const { return error_; }
  ModuleFileKind kind() const { return kind_; }

  // Everything a pipe's writer writes until it closes the pipe, which this
  // waits for, or the whole of a regular file; under 2 GiB, the most that a
  // module's loader can seek in. Fails with the reason, for the module fault.
  MusicResult<std::string> read_all();

  // The file as a stream of its own, which owns what was opened; null if
  // none could be made.
  std::FILE* take_stream();

 private:
  int fd_ = -1;
  int error_ = 0;
  ModuleFileKind kind_ = ModuleFileKind::regular;
};

// "a directory", "a FIFO": what a kind of file is, for a sentence that says
// why it is no module.
const char* module_file_kind_name(ModuleFileKind kind);

}  // namespace sumbria
