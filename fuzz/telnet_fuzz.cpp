// Any bytes as what a telnet viewer's client sends, in pieces of any size,
// with the show starting at any point. Whatever comes, in line mode or in
// character mode with its echo, the dialogue's input stays within its bound
// and holds no CR, what is sent back stays in proportion to what came, and
// the window and terminal type are only ever values that could be used as
// they are.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "viewers/telnet_session.hpp"

namespace sumbria {
namespace {

// Each option negotiated costs at most one three-byte answer, a
// TERMINAL-TYPE question six, a key echoed three, and the greeting twelve.
constexpr std::size_t kMostSentPerByte = 6;
constexpr std::size_t kGreeting = 12;

bool usable_name(const std::string& name) {
  if (name.size() > kTerminalTypeLimit) {
    return false;
  }
  for (const char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' ||
                      c == '_' || c == '.';
    if (!fits) {
      return false;
    }
  }
  return name.empty() || name.front() != '.';
}

}  // namespace
}  // namespace sumbria

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sumbria;
  FuzzInput input{data, size};
  const auto session = telnet_session_new(-1, -1);
  std::size_t taken = 0;
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    session->showing = session->showing || control == 0xff;
    const std::string piece = input.text(control % 64);
    taken += piece.size() + 1;
    telnet_take(*session, piece);
    fuzz_check(session->input.size() + session->typed.size() <= kTelnetInputLimit,
               "the dialogue's input outgrew its bound");
    fuzz_check(session->input.find('\r') == std::string::npos &&
                   session->typed.find_first_of("\r\n") == std::string::npos,
               "a line end inside the line being typed, or a CR in the dialogue's input");
    fuzz_check(session->outbox.size() <= kGreeting + taken * kMostSentPerByte,
               "sent more than the input asked for");
    if (session->window) {
      fuzz_check(session->window->columns >= 1 && session->window->columns <= 65535 &&
                     session->window->rows >= 1 && session->window->rows <= 65535,
                 "a window size out of range");
    }
    fuzz_check(usable_name(session->terminal_type), "a terminal type that is no terminfo name");
    // The dialogue reads what it is given.
    if (control & 1) {
      session->input.clear();
    }
  }
  return 0;
}
