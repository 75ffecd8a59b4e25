#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "intro/soundtrack.hpp"

namespace sumbria {
namespace {

// Beside the program, as it is built; else where it is installed.
std::string music_module_path() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return kMusicModuleFileName;
  }
  const std::filesystem::path beside = program.parent_path() / kMusicModuleFileName;
  if (std::filesystem::is_regular_file(beside, error)) {
    return beside.string();
  }
  return (program.parent_path() / SUMBRIA_MUSIC_FROM_PROGRAM / kMusicModuleFileName)
      .lexically_normal()
      .string();
}

}  // namespace

Soundtrack start_music_from_module(const MusicOptions& options, std::FILE* err) {
  // Never closed: the music's thread and the sound server's own run in it
  // until the program ends.
  void* module = dlopen(music_module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module != nullptr ? dlsym(module, kMusicModuleEntry) : nullptr;
  if (entry == nullptr) {
    std::fprintf(err, "Could not initialize sound\nReason: %s\n", dlerror());
    return nullptr;
  }
  Soundtrack soundtrack;
  reinterpret_cast<decltype(&sumbria_music_start)>(entry)(&options, err, &soundtrack);
  return soundtrack;
}

}  // namespace sumbria
