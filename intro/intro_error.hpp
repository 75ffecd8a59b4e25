#pragma once

#include <stdexcept>

namespace sumbria {

// A failure that ends the intro before or between its frames. Its message is
// one sentence for the user, written on standard error as it stands.
class IntroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sumbria
