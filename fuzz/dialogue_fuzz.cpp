// Any bytes as the answers to the start-up dialogue. It must end, either with
// a screen and a rate inside their bounds or by saying that input ended, and
// only once input is really at its end; and it must read input for all it
// writes, so that no answer can make it spin on its prompts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "common/limits.hpp"
#include "fuzz/fuzz_input.hpp"
#include "intro/dialogue.hpp"

namespace sumbria {
namespace {

constexpr std::string_view kEnded = kInputEnded;
// More than any one prompt writes: a whole menu and a "Wrong ..." line.
constexpr long kMostWrittenPerAnswer = 256;

void converse(std::FILE* in, std::FILE* out) {
  Dialogue dialogue{in, out};
  try {
    const ScreenSize size = ask_screen(dialogue);
    fuzz_check(size.columns >= 1 && size.columns <= kMaxColumns, "columns out of bounds");
    fuzz_check(size.rows >= 1 && size.rows <= kMaxRows, "rows out of bounds");
    const std::int32_t rate = ask_rate(dialogue);
    fuzz_check(rate >= 1 && rate <= kMaxFramesPerSecond, "rate out of bounds");
  } catch (const IntroError& error) {
    fuzz_check(error.what() == kEnded, "an unexpected error");
    fuzz_check(std::feof(in) != 0 || std::ferror(in) != 0, "gave up before the end of input");
  }
}

}  // namespace
}  // namespace sumbria

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sumbria;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // fmemopen refuses an empty buffer; /dev/null is the same empty input.
  std::FILE* in = size > 0 ? fmemopen(bytes.data(), size, "r") : std::fopen("/dev/null", "r");
  char* written = nullptr;
  std::size_t written_size = 0;
  std::FILE* out = open_memstream(&written, &written_size);
  if (in == nullptr || out == nullptr) {
    fuzz_fail("could not open the streams");
  }
  converse(in, out);
  const long consumed = std::ftell(in);
  std::fflush(out);
  fuzz_check(static_cast<long>(written_size) <= (consumed + 1) * kMostWrittenPerAnswer,
             "wrote more prompts than the input answers");
  std::fclose(in);
  std::fclose(out);
  std::free(written);
  return 0;
}
