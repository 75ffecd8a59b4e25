#include "tests/support/test_module.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace sumbria {
namespace {

void put_word(std::vector<unsigned char>& out, std::size_t at, unsigned value) {
  out[at] = static_cast<unsigned char>(value >> 8);
  out[at + 1] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

void write_test_module(const std::string& path, int rows) {
  if (rows < 1 || rows > 64) {
    throw std::invalid_argument("a test module has 1 to 64 rows");
  }
  constexpr std::size_t kHeader = 1084;
  constexpr std::size_t kPattern = 64 * 4 * 4;
  constexpr unsigned kSampleWords = 16;  // one 32-byte square cycle
  std::vector<unsigned char> mod(kHeader + kPattern + 2 * kSampleWords, 0);

  const std::string title = "steady test tone";
  std::copy(title.begin(), title.end(), mod.begin());
  const std::size_t sample = 20;  // the first of the 31 sample headers
  put_word(mod, sample + 22, kSampleWords);
  mod[sample + 25] = 64;          // volume
  put_word(mod, sample + 26, 0);  // loop start
  put_word(mod, sample + 28, kSampleWords);
  mod[950] = 1;    // song length
  mod[951] = 127;  // restart byte, unused
  const std::array<unsigned char, 4> tag = {'M', '.', 'K', '.'};
  std::copy(tag.begin(), tag.end(), mod.begin() + 1080);

  // Row 0, channel 0: sample 1 at period 254, about 440 Hz with a 32-byte cycle.
  mod[kHeader + 0] = 0x00;
  mod[kHeader + 1] = 254;
  mod[kHeader + 2] = 0x10;
  if (rows < 64) {
    // A pattern break on the last wanted row ends the song there.
    const std::size_t cell = kHeader + static_cast<std::size_t>(rows - 1) * 16 + 4;
    mod[cell + 2] = 0x0D;
  }
  for (std::size_t i = 0; i < 2 * kSampleWords; ++i) {
    mod[kHeader + kPattern + i] = i < kSampleWords ? 0x60 : 0xA0;
  }

  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(mod.data()), static_cast<std::streamsize>(mod.size()));
  if (!out) {
    throw std::runtime_error("could not write " + path);
  }
}

}  // namespace sumbria
