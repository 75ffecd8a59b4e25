#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sumbria {

// The folder the running program is in; empty when it cannot be told.
std::filesystem::path program_folder();

// A file of the installed program: name in the folder that `way` leads to
// from the program's folder (a relative way, so that an installed tree can be
// staged or moved whole, or an absolute folder), when it is there. The
// program as built has none, and finds its files where it runs instead.
std::optional<std::filesystem::path> installed_file(std::string_view way, std::string_view name);

}  // namespace sumbria
