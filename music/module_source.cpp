/*
 * Turns a path into a source that song copies can be loaded from repeatedly. A regular file is
 * remembered by path alone and reopened through module_path_open for each copy, while a pipe is
 * drained into memory at once.
 */
#include "music/module_source.hpp"

#include <mikmod.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "music/module_file.hpp"

namespace sumbria {
namespace {

MusicFailure not_loaded(std::string reason) { return {MusicFault::module, std::move(reason)}; }

MusicFailure not_a_module_file(ModuleFileKind kind) {
  return not_loaded(std::string("Not a module file but ") + module_file_kind_name(kind));
}

}  // namespace

MusicResult<ModuleSource> module_source_open(const std::string& path) {
  ModuleFile file(path);
  if (file.error() != 0) {
    return not_loaded(MikMod_strerror(MMERR_OPENING_FILE));
  }
  if (file.kind() == ModuleFileKind::regular) {
    // The descriptor opened for this check closes on return; only the path is kept.
    return ModuleSource{ModulePath{path}};
  }
  if (file.kind() != ModuleFileKind::pipe) {
    return not_a_module_file(file.kind());
  }
  MusicResult<std::string> bytes = file.read_all();
  if (!bytes) {
    return bytes.failure();
  }
  return ModuleSource{ModuleBytes{std::move(bytes.value())}};
}

MusicResult<std::FILE*> module_path_open(const ModulePath& source) {
  ModuleFile file(source.path);
  if (file.error() != 0) {
    return not_loaded(MikMod_strerror(MMERR_OPENING_FILE));
  }
  // Checked on the descriptor already open, so replacing the path afterwards cannot change what is
  // loaded.
  if (file.kind() != ModuleFileKind::regular) {
    return not_a_module_file(file.kind());
  }
  std::FILE* stream = file.take_stream();
  if (stream == nullptr) {
    return not_loaded(std::strerror(errno));
  }
  // The stream now owns the descriptor, so the caller must close it.
  return stream;
}

}  // namespace sumbria
