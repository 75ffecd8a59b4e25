#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace sumbria {

// Hands out a fuzz input's bytes as the values a target asks for; once they
// run out every value is zero, so any input is a complete run.
struct FuzzInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  bool empty() const { return size == 0; }

  std::uint8_t byte() {
    if (size == 0) {
      return 0;
    }
    --size;
    return *data++;
  }

  template <typename Int>
  Int integer() {
    static_assert(std::is_integral_v<Int>);
    std::make_unsigned_t<Int> value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) {
      value = static_cast<std::make_unsigned_t<Int>>((value << 8) | byte());
    }
    return static_cast<Int>(value);
  }

  // A value from lo to hi, inclusive.
  std::int64_t in_range(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(integer<std::uint32_t>() % span);
  }

  // Up to max_length bytes, taken as they come.
  std::string text(std::size_t max_length) {
    const std::size_t length = std::min<std::size_t>(byte() % (max_length + 1), size);
    std::string taken(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return taken;
  }
};

// A broken promise of the code under test: says which and aborts, which the
// fuzzer records as a finding with the input that caused it.
[[noreturn]] inline void fuzz_fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void fuzz_check(bool holds, const char* what) {
  if (!holds) {
    fuzz_fail(what);
  }
}

}  // namespace sumbria
