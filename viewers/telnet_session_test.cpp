#include "viewers/telnet_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace sumbria {
namespace {

using namespace std::string_literals;

// A session whose greeting (DO NAWS, DO TERMINAL-TYPE) has been set aside,
// so that the outbox holds only what the client's bytes caused.
std::unique_ptr<TelnetSession> quiet_session() {
  auto session = telnet_session_new(-1, -1);
  session->outbox.clear();
  return session;
}

TEST(Telnet, GreetingOffersCharacterModeAndAsksForWindowSizeAndTerminalType) {
  const auto session = telnet_session_new(-1, -1);
  // WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO NAWS, DO TERMINAL-TYPE.
  EXPECT_EQ(session->outbox, "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f\xff\xfd\x18"s);
}

// What the client sends, in pieces as they may arrive, and what the
// dialogue reads of it: whole lines, the line still being typed held back.
struct InputCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string dialogue;
  std::string typed = "";
};

TEST(Telnet, EveryLineEndReachesTheDialogueAsOneNewline) {
  const InputCase cases[] = {
      {"cr lf", {"1\r\n3\r\n"}, "1\n3\n"},
      {"cr nul (character mode)", {"1\r"s + '\0' + "3\r"s + '\0'}, "1\n3\n"},
      {"bare cr", {"1\r3\r"}, "1\n3\n"},
      {"bare lf", {"1\n3\n"}, "1\n3\n"},
      {"cr and its lf apart", {"1\r", "\n3"}, "1\n", "3"},
      {"cr cr lf", {"1\r\r\n"}, "1\n\n"},
      {"options between answers",
       {"1\xff\xfb\x1f\r\n",
        "\xff\xfc\x18"
        "2\r\n"},
       "1\n2\n"},
      {"an option cut in two",
       {"1\xff", "\xfb",
        "\x1f"
        "2"},
       "",
       "12"},
      {"a doubled IAC is one data byte", {"\xff\xff\r\n"}, "\xff\n"},
  };
  for (const InputCase& test : cases) {
    SCOPED_TRACE(test.name);
    const auto session = quiet_session();
    for (const std::string& piece : test.pieces) {
      telnet_take(*session, piece);
    }
    EXPECT_EQ(session->input, test.dialogue);
    EXPECT_EQ(session->typed, test.typed);
    EXPECT_EQ(session->end, TelnetEnd::none);
  }
}

struct EndCase {
  const char* name;
  std::string bytes;
  bool showing;
  TelnetEnd end;
};

TEST(Telnet, WhatEndsTheShow) {
  const EndCase cases[] = {
      {"IAC IP, as Ctrl-C sends in line mode", "\xff\xf4\xff\xfd\x06", false, TelnetEnd::asked},
      {"IAC BRK", "\xff\xf3", true, TelnetEnd::asked},
      {"IAC ABORT", "\xff\xee", true, TelnetEnd::asked},
      {"IAC EOF, as Ctrl-D sends in line mode", "\xff\xec", false, TelnetEnd::asked},
      {"IAC NOP", "\xff\xf1", true, TelnetEnd::none},
      {"Ctrl-C in character mode", "\x03", true, TelnetEnd::asked},
      {"Ctrl-D in character mode", "\x04", false, TelnetEnd::asked},
      {"q during the show", "q", true, TelnetEnd::asked},
      {"Q during the show", "Q", true, TelnetEnd::asked},
      {"q in the dialogue is an answer", "q\r\n", false, TelnetEnd::none},
      {"another key during the show", "x\r\n", true, TelnetEnd::none},
      {"a client that starts compressing", "\xff\xfa\x56\xff\xf0", false, TelnetEnd::broken},
  };
  for (const EndCase& test : cases) {
    SCOPED_TRACE(test.name);
    const auto session = quiet_session();
    session->showing = test.showing;
    telnet_take(*session, test.bytes);
    EXPECT_EQ(session->end, test.end);
  }
}

TEST(Telnet, OptionsNotAgreedToAreRefused) {
  const auto session = quiet_session();
  // DO STATUS, WILL LINEMODE, DO NEW-ENVIRON.
  telnet_take(*session, "\xff\xfd\x05\xff\xfb\x22\xff\xfd\x27");
  EXPECT_EQ(session->outbox, "\xff\xfc\x05\xff\xfe\x22\xff\xfc\x27"s);
  EXPECT_TRUE(session->input.empty());
}

TEST(Telnet, WindowSizeIsTakenFromEachAnswer) {
  const auto session = quiet_session();
  telnet_take(*session, "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s);
  ASSERT_TRUE(session->window);
  EXPECT_EQ(*session->window, (ScreenSize{80, 25}));
  // A width of 255 comes doubled; a size of 0 says nothing.
  telnet_take(*session, "\xff\xfa\x1f\x00\xff\xff\x00\x30\xff\xf0"s);
  EXPECT_EQ(*session->window, (ScreenSize{255, 48}));
  telnet_take(*session, "\xff\xfa\x1f\x00\x00\x00\x30\xff\xf0"s);
  EXPECT_EQ(*session->window, (ScreenSize{255, 48}));
  telnet_take(*session, "\xff\xfc\x1f");
  EXPECT_TRUE(session->window_refused);
}

TEST(Telnet, TerminalTypeIsAskedForAndKeptOnlyAsAName) {
  const struct {
    std::string sent;
    std::string kept;
  } cases[] = {
      {"XTERM-256COLOR", "xterm-256color"},
      {"screen.xterm", "screen.xterm"},
      {"../../etc/passwd", ""},
      {"/bin/sh", ""},
      {".hidden", ""},
      {std::string(200, 'a'), ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sent);
    const auto session = quiet_session();
    // WILL answers the greeting's DO, so only the question follows.
    telnet_take(*session, "\xff\xfb\x18");
    EXPECT_EQ(session->outbox, "\xff\xfa\x18\x01\xff\xf0"s);
    telnet_take(*session, "\xff\xfa\x18\x00"s + test.sent + "\xff\xf0");
    EXPECT_EQ(session->terminal_type, test.kept);
    EXPECT_EQ(session->terminal_type_refused, test.kept.empty());
  }
}

TEST(Telnet, TextIsSentAsTheNetworkVirtualTerminalShowsIt) {
  const auto session = quiet_session();
  telnet_queue_text(*session, "a\nb\rc\xff");
  EXPECT_EQ(session->outbox, "a\r\nb\r\0c\xff\xff"s);
}

TEST(Telnet, FloodsGrowNothing) {
  const std::string megabyte(1 << 20, '7');
  const struct {
    const char* name;
    std::string start;
  } cases[] = {
      {"endless data", ""},
      {"endless subnegotiation", "\xff\xfa\x18"},
      {"endless NAWS subnegotiation", "\xff\xfa\x1f"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto session = quiet_session();
    telnet_take(*session, test.start);
    for (int i = 0; i < 4; ++i) {
      telnet_take(*session, megabyte);
    }
    EXPECT_LE(session->input.size(), kTelnetInputLimit);
    EXPECT_LE(session->outbox.size(), 64u);
  }
}

// Both ends of a connection, the program's end not waiting.
struct Connection {
  int ends[2] = {-1, -1};
  // The program's end takes at most small bytes before a write would wait:
  // a viewer who reads slowly, or not at all.
  explicit Connection(int small = 0) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    if (small > 0) {
      setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  }
  ~Connection() {
    close(ends[0]);
    close(ends[1]);
  }
  // What the viewer's end has been sent so far.
  std::string received() const {
    std::string got;
    char bytes[4096];
    for (ssize_t n; (n = recv(ends[1], bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) {
      got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
  }
};

std::unique_ptr<TelnetSession> session_on(const Connection& connection) {
  auto session = quiet_session();
  session->in_fd = connection.ends[0];
  session->out_fd = connection.ends[0];
  return session;
}

TEST(Telnet, TimingMarkIsAnsweredOnceForEachTimeTheAnswerIsRead) {
  Connection connection;
  const auto session = session_on(connection);
  // Asked twice before the first answer went: the client waits for one.
  telnet_take(*session, "\xff\xfd\x06\xff\xfd\x06");
  EXPECT_EQ(session->outbox, "\xff\xfc\x06"s);
  ASSERT_TRUE(telnet_flush(*session));
  telnet_take(*session, "\xff\xfd\x06");
  EXPECT_EQ(session->outbox, "\xff\xfc\x06"s);
}

// What the client types in character mode, once it has agreed that the
// program echoes, and what it is shown and the dialogue reads.
struct TypedCase {
  const char* name;
  std::string typed;
  std::string shown;
  std::string dialogue;
};

TEST(Telnet, InCharacterModeTheDialogueIsEchoedAndEditedALineAtATime) {
  const TypedCase cases[] = {
      {"a line ended by CR NUL", "12\r"s + '\0', "12\r\n", "12\n"},
      {"CR LF and a bare LF", "1\r\n2\n", "1\r\n2\r\n", "1\n2\n"},
      {"Backspace and DEL erase",
       "13\b2\x7f"
       "4\r",
       "13\b \b2\b \b4\r\n", "14\n"},
      {"nothing to erase",
       "\x7f\x7f"
       "5\r",
       "5\r\n", "5\n"},
      {"a line not yet ended is not an answer", "80", "80", ""},
      {"control bytes are neither shown nor kept", "\x1b[A7\r", "[A7\r\n", "[A7\n"},
  };
  for (const TypedCase& test : cases) {
    SCOPED_TRACE(test.name);
    const auto session = quiet_session();
    telnet_take(*session, "\xff\xfd\x01");  // DO ECHO
    ASSERT_TRUE(session->echoing);
    EXPECT_TRUE(session->outbox.empty());
    telnet_take(*session, test.typed);
    EXPECT_EQ(session->outbox, test.shown);
    EXPECT_EQ(session->input, test.dialogue);
  }
}

TEST(Telnet, NothingIsEchoedToAClientThatKeepsLineModeNorDuringTheShow) {
  const auto refusing = quiet_session();
  telnet_take(*refusing,
              "\xff\xfe\x01"
              "5\r\n");  // DONT ECHO
  EXPECT_FALSE(refusing->echoing);
  EXPECT_EQ(refusing->outbox, "");
  EXPECT_EQ(refusing->input, "5\n");

  const auto showing = quiet_session();
  telnet_take(*showing, "\xff\xfd\x01");
  showing->showing = true;
  telnet_take(*showing, "abc\r");
  EXPECT_EQ(showing->outbox, "");
  EXPECT_EQ(showing->end, TelnetEnd::none);
}

// A client that floods what asks for an answer, from the start.
TEST(Telnet, RepeatedNegotiationsAreAnsweredOnceWhileTheAnswersWait) {
  const struct {
    const char* name;
    std::string repeated;
  } cases[] = {
      {"DO TIMING-MARK", "\xff\xfd\x06"},
      {"WILL and DO of every option", ""},
  };
  std::string every;
  for (int option = 0; option < 256; ++option) {
    every += "\xff\xfb"s + static_cast<char>(option) + "\xff\xfd"s + static_cast<char>(option);
  }
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto session = quiet_session();
    const std::string once = test.repeated.empty() ? every : test.repeated;
    for (int i = 0; i < 2000; ++i) {
      telnet_take(*session, once);
    }
    // No more than one answer of each kind to each option.
    EXPECT_LE(session->outbox.size(), 4u * 256 * 3 + 6);
  }
}

TEST(Telnet, AClientThatNeverReadsIsReadNoMoreOnceItsAnswersPileUp) {
  Connection connection(4096);
  const auto session = session_on(connection);
  session->showing = true;
  const std::string flood(64 * 1024, '\0');
  std::string asking;
  for (std::size_t i = 0; i < flood.size() / 3; ++i) {
    asking += "\xff\xfd\x06\xff\xfb"s + static_cast<char>(i % 256);
  }
  fcntl(connection.ends[1], F_SETFL, fcntl(connection.ends[1], F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  for (int round = 0; round < 200; ++round) {
    const ssize_t n = send(connection.ends[1], asking.data() + sent % asking.size(),
                           asking.size() - sent % asking.size(), MSG_DONTWAIT);
    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    telnet_serve(*session, 1000);
  }
  EXPECT_EQ(session->end, TelnetEnd::none);
  EXPECT_LE(session->outbox.size(), kTelnetAnswerRoom + 1024);
  // The client could send no more than the connection holds.
  EXPECT_LT(sent, 2u << 20);
}

TEST(Telnet, ALineNoOneWouldTypeWaitsInTheClientsConnection) {
  Connection connection;
  const auto session = session_on(connection);
  const std::string endless(256 * 1024, 'x');
  fcntl(connection.ends[1], F_SETFL, fcntl(connection.ends[1], F_GETFL) | O_NONBLOCK);
  const ssize_t sent = send(connection.ends[1], endless.data(), endless.size(), MSG_DONTWAIT);
  ASSERT_GT(sent, static_cast<ssize_t>(2 * kTelnetInputLimit));
  for (int round = 0; round < 20; ++round) {
    telnet_serve(*session, 1000);
  }
  EXPECT_EQ(session->input, "");
  EXPECT_EQ(session->typed.size(), kTelnetInputLimit);
  // Nothing more was read: the rest is still on its way.
  char rest[64];
  EXPECT_EQ(recv(connection.ends[0], rest, sizeof rest, MSG_DONTWAIT), sizeof rest);
}

TEST(Telnet, ViewerWhoFallsBehindSkipsFramesAndIsLetGo) {
  Connection connection(4096);
  const auto session = session_on(connection);
  const std::string frame(100'000, 'x');
  telnet_send_frame(*session, frame);
  ASSERT_FALSE(session->outbox.empty());
  const std::size_t behind = session->outbox.size();
  // Skipped: the outbox holds no more than the frame it is behind on.
  telnet_send_frame(*session, frame);
  EXPECT_LE(session->outbox.size(), behind);
  EXPECT_EQ(session->end, TelnetEnd::none);
  session->stall_limit_us = 0;
  telnet_send_frame(*session, frame);
  EXPECT_EQ(session->end, TelnetEnd::stalled);
}

TEST(Telnet, ViewerWhoClosedTheConnectionHasEndedInput) {
  Connection connection;
  const auto session = session_on(connection);
  close(connection.ends[1]);
  connection.ends[1] = -1;
  telnet_serve(*session, 1'000'000);
  EXPECT_EQ(session->end, TelnetEnd::input_ended);
}

}  // namespace
}  // namespace sumbria
