#pragma once

#include <cstdint>
#include <string>

#include "canvas/screen.hpp"

namespace sumbria {

// A screen of columns x rows spaces.
Screen blank(std::int32_t columns, std::int32_t rows);

// Row y of the grid, last column included, as text.
std::string row_of(const Screen& screen, std::int32_t y);

// The whole grid, last column included, one text line per row.
std::string picture(const Screen& screen);

}  // namespace sumbria
