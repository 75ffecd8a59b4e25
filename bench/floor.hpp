#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sumbria {

// The least a frame of a columns x rows screen can cost: bytes as many as the
// intro's frame holds, made once, then written with one fwrite and one flush.
std::string floor_frame(std::int32_t columns, std::int32_t rows);

// Writes the frame to out and flushes it.
void floor_present(const std::string& frame, std::FILE* out);

}  // namespace sumbria
