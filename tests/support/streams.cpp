/*
 * Backs FILE* streams with memory, so that a test can collect what code prints or feed it input.
 */
#include "tests/support/streams.hpp"

#include <cstdlib>
#include <stdexcept>

namespace sumbria {

OutputCapture::OutputCapture() : stream_(open_memstream(&buffer_, &size_)) {
  if (stream_ == nullptr) {
    throw std::runtime_error("open_memstream failed");
  }
}

OutputCapture::~OutputCapture() {
  std::fclose(stream_);
  // The buffer is the caller's to free, but only after fclose, which may still write to it.
  std::free(buffer_);
}

std::string OutputCapture::text() const {
  // buffer_ and size_ are up to date only after a flush.
  std::fflush(stream_);
  return {buffer_, size_};
}

InputFeed::InputFeed(std::string_view bytes) : bytes_(bytes) {
  // fmemopen refuses a buffer of size 0, so an empty feed reads from /dev/null.
  stream_ =
      bytes_.empty() ? std::fopen("/dev/null", "r") : fmemopen(bytes_.data(), bytes_.size(), "r");
  if (stream_ == nullptr) {
    throw std::runtime_error("could not open an input feed");
  }
}

InputFeed::~InputFeed() { std::fclose(stream_); }

}  // namespace sumbria
