#pragma once

#include <cstdint>
#include <string_view>

namespace sumbria {

// Measures of a text block: newline-separated lines ending at the end of the
// view or at its first NUL, whichever comes first.

// The length of its longest newline-terminated line. Every byte but a newline
// counts as one column; bytes after the last newline are not measured.
std::int32_t text_max_width(std::string_view text);

// One more than the number of newlines, so a block ending in a newline counts
// an empty last line.
std::int32_t text_line_count(std::string_view text);

}  // namespace sumbria
