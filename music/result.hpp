#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace sumbria {

// The part of setting up the music that failed. None of them stops the
// intro: its music is silent then.
enum class MusicFault {
  no_output,     // no sound output opened
  stuck_output,  // a sound server is there but did not answer in time
  library,       // libmikmod did not start on the output
  module,        // the song did not load
};

// What failed and why, in the words of the library that failed it.
struct MusicFailure {
  MusicFault fault = MusicFault::no_output;
  std::string reason;
};

// What a step of setting up the music made, or the failure that kept it from
// making it; MusicResult<> for a step that makes nothing.
template <typename T = std::monostate>
class [[nodiscard]] MusicResult {
 public:
  MusicResult() requires std::is_same_v<T, std::monostate>
  = default;
  MusicResult(T value) : state_(std::move(value)) {}
  MusicResult(MusicFailure failure) : state_(std::move(failure)) {}

  explicit operator bool() const { return state_.index() == 0; }

  // What the step made; only after it succeeded.
  T& value() { return std::get<0>(state_); }
  // Why it did not; only after it failed.
  const MusicFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, MusicFailure> state_;
};

}  // namespace sumbria
