/*
 * Finds the music's entry points in a module loaded at run time and keeps the music going through
 * them. soundtrack_start calls the finder it is given, then the start function it found, and turns
 * a fault in the report into a SoundtrackSilence. The handle goes into a Soundtrack together with
 * its entry points, so that the destructor can call the matching stop.
 */
#include "soundtrack/soundtrack.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <utility>

#include "common/program_files.hpp"

namespace sumbria {
namespace {

constexpr const char* kModuleFileName = "sumbria-music.so";

// Where the installed program keeps its music module, else beside the
// program, as it is built.
std::filesystem::path module_path() {
  return installed_file(SUMBRIA_MUSIC_FROM_PROGRAM, kModuleFileName)
      .value_or(program_folder() / kModuleFileName);
}

}  // namespace

MusicEntryFound music_from_module() {
  // Never closed: the music's thread and the sound server's own run in it
  // until the program ends.
  void* module = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  MusicEntry entry;
  if (module != nullptr) {
    entry.start = reinterpret_cast<decltype(entry.start)>(dlsym(module, "sumbria_music_start"));
    entry.stop = reinterpret_cast<decltype(entry.stop)>(dlsym(module, "sumbria_music_stop"));
  }
  // A failed dlopen also ends here, since both pointers are then still null.
  if (entry.start == nullptr || entry.stop == nullptr) {
    const char* why = dlerror();
    return SoundtrackSilence{SoundtrackSilence::Cause::no_sound,
                             why != nullptr ? why : "the music module has no entry point"};
  }
  return entry;
}

// The source is left with null, so only one of the two destructors stops the music.
Soundtrack::Soundtrack(Soundtrack&& other) noexcept
    : entry_(other.entry_), music_(std::exchange(other.music_, nullptr)) {}

// Music held here before the assignment plays on until other is destroyed.
Soundtrack& Soundtrack::operator=(Soundtrack&& other) noexcept {
  std::swap(entry_, other.entry_);
  std::swap(music_, other.music_);
  return *this;
}

Soundtrack::~Soundtrack() {
  if (music_ != nullptr) {
    entry_.stop(music_);
  }
}

StartedSoundtrack soundtrack_start(MusicEntryFinder find, const SoundtrackOptions& options) {
  const MusicEntryFound found = find();
  if (const auto* silence = std::get_if<SoundtrackSilence>(&found)) {
    return {{}, *silence};
  }
  const MusicEntry& entry = std::get<MusicEntry>(found);
  // Borrows the path's characters from options, which outlives the call to start.
  const sumbria_music_options asked{
      SUMBRIA_MUSIC_VERSION, options.module_path.c_str(),
      options.output == SoundOutput::silent ? SUMBRIA_MUSIC_SILENT : SUMBRIA_MUSIC_AUTOMATIC};
  sumbria_music_report report{};
  // The handle is kept even when a fault is reported, so that whatever start returned is still
  // stopped.
  StartedSoundtrack started{Soundtrack(entry, entry.start(&asked, &report)), std::nullopt};
  if (report.fault != SUMBRIA_MUSIC_PLAYING) {
    started.silence = SoundtrackSilence{report.fault == SUMBRIA_MUSIC_NO_MODULE
                                            ? SoundtrackSilence::Cause::no_module
                                            : SoundtrackSilence::Cause::no_sound,
                                        report.reason};
  }
  return started;
}

}  // namespace sumbria
