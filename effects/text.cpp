#include "effects/text.hpp"

#include <algorithm>
#include <limits>

namespace sumbria {
namespace {

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// A text of more than two thousand million lines or columns measures as the
// largest int32 rather than wrap round to a negative size.
std::int32_t saturated(std::size_t measure) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(measure, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t text_max_width(std::string_view text) {
  text = up_to_nul(text);
  std::size_t best = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    best = std::max(best, end);
    text.remove_prefix(end + 1);
  }
  return saturated(best);
}

std::int32_t text_line_count(std::string_view text) {
  text = up_to_nul(text);
  // Line by line rather than byte by byte: the map is half a megabyte.
  std::size_t lines = 1;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    ++lines;
    text.remove_prefix(end + 1);
  }
  return saturated(lines);
}

}  // namespace sumbria
