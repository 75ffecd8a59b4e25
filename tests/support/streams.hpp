#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sumbria {

// A FILE* that collects what is written to it.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::FILE* stream() const { return stream_; }
  // Everything written so far.
  std::string text() const;

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
};

// A FILE* that reads the given bytes and then reports the end of input.
class InputFeed {
 public:
  explicit InputFeed(std::string_view bytes);
  ~InputFeed();
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  std::FILE* stream() const { return stream_; }

 private:
  std::string bytes_;
  std::FILE* stream_ = nullptr;
};

}  // namespace sumbria
