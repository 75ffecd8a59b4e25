/*
 * Searches backwards, so that if the rate menu was shown more than once, only the text after its
 * last showing comes back.
 */
#include "tests/hardening/frames_after_dialogue.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace sumbria {

std::string frames_after_dialogue(const std::string& out) {
  constexpr std::string_view kLastPrompt = "[5] other fps\n?";
  const std::size_t at = out.rfind(kLastPrompt);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the rate menu was never shown";
    return "";
  }
  return out.substr(at + kLastPrompt.size());
}

}  // namespace sumbria
