#pragma once

#include <cstdio>
#include <string>
#include <variant>

#include "music/result.hpp"

namespace sumbria {

// Where each copy of the song is loaded from: its file, read anew for each
// copy, or the bytes of a module that came through a pipe, which can be read
// only once and stay for the whole run.
struct ModulePath {
  std::string path;
};
struct ModuleBytes {
  std::string bytes;
};
using ModuleSource = std::variant<ModulePath, ModuleBytes>;

// Looks at what path leads to, and reads a pipe's module whole. A regular
// file is left to be read at each load. Anything else is refused, as a
// module that did not load, with its reason.
MusicResult<ModuleSource> module_source_open(const std::string& path);

// A copy's module file, opened anew: what it is now may be anything. Null,
// with the reason, unless it is still a regular file.
MusicResult<std::FILE*> module_path_open(const ModulePath& source);

}  // namespace sumbria
