/*
 * Feeds typed answers to the start-up dialogue through C streams and compares everything it
 * writes, character for character, with the expected transcript. The menu tests run tables of
 * cases through expect_dialogues, which builds fresh streams for each case, so no unread input
 * carries over. The number test does the opposite: its calls share one stream, so their order
 * matters. The remaining tests cover a stream whose reads fail and the two looks of the banner.
 */
#include "intro/dialogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intro/intro_error.hpp"
#include "tests/support/dialogue_texts.hpp"
#include "tests/support/streams.hpp"

namespace sumbria {
namespace {

// The prompts end without a newline, and typed input is not echoed into the output, so in a
// transcript the next text follows the question mark directly.
const std::string kWidth = "Width (columns) ?";
const std::string kHeight = "Height (lines) ?";
const std::string kRate = "Frames per second (fps) ?";
const std::string kEnded = kInputEndedText;

// One dialogue: what is typed, what the program writes back, and what it
// makes of the answers (empty: input ends first).
struct Case {
  // A view is enough because the cases are written with string literals, which outlive the run.
  std::string_view input;
  std::string output;
  std::string answer;
};

// Runs ask on each case's input and checks the transcript and the answer;
// ask returns the answer as text.
template <typename Ask>
void expect_dialogues(const std::vector<Case>& cases, Ask ask) {
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + testing::PrintToString(c.input));
    InputFeed in(c.input);
    OutputCapture out;
    Dialogue dialogue{in.stream(), out.stream()};
    // Stays empty when ask throws, since the assignment is never reached; that is how a case with
    // an empty answer matches.
    std::string answer;
    std::string error;
    try {
      answer = ask(dialogue);
    } catch (const IntroError& failure) {
      error = failure.what();
    }
    // Input that ends leaves the last prompt's line ended, for the sentence.
    EXPECT_EQ(out.text(), c.answer.empty() ? c.output + "\n" : c.output);
    EXPECT_EQ(error, c.answer.empty() ? kEnded : "");
    EXPECT_EQ(answer, c.answer);
  }
}

std::string size_text(ScreenSize size) {
  return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

// Only the first character of a menu line counts: "12" chooses preset 1 and the 2 is discarded,
// while " 4" brings the menu back because its first character is a blank. An empty line is a
// complete answer, so the line after it is left for the next question. 4294967297 would wrap to 1
// in 32 bits; capping at one past the limit makes it a wrong height instead.
TEST(DialogueTest, ScreenAnswers) {
  expect_dialogues(
      {
          {"1\n", kScreenMenu, "80x25"},
          {"2abc\n", kScreenMenu, "80x50"},
          {"3\n", kScreenMenu, "80x24"},
          {"4\n", kScreenMenu, "40x24"},
          {"7\n1\n", kScreenMenu + kScreenMenu, "80x25"},
          {"\n3\n", kScreenMenu + kScreenMenu, "80x24"},
          {" 4\n4\n", kScreenMenu + kScreenMenu, "40x24"},
          {"12\n1\n", kScreenMenu, "80x25"},
          {"1\r\n", kScreenMenu, "80x25"},
          {"5\n132\n43\n", kScreenMenu + kWidth + kHeight, "132x43"},
          {"5\r\n80\r\n25\r\n", kScreenMenu + kWidth + kHeight, "80x25"},
          {"5\n132abc\n43 lines\n", kScreenMenu + kWidth + kHeight, "132x43"},
          {"5\n0\n10\n0\n5\n",
           kScreenMenu + kWidth + "Wrong width.\n" + kWidth + kHeight + "Wrong height.\n" + kHeight,
           "10x5"},
          {"5\n 80\n-3\n+3\nx\n\n80\n25\n",
           kScreenMenu + kWidth + "Wrong width.\n" + kWidth + "Wrong width.\n" + kWidth +
               "Wrong width.\n" + kWidth + "Wrong width.\n" + kWidth + "Wrong width.\n" + kWidth +
               kHeight,
           "80x25"},
          {"5\n4097\n4096\n4096\n", kScreenMenu + kWidth + "Wrong width.\n" + kWidth + kHeight,
           "4096x4096"},
          {"5\n99999999999999999999999\n1\n4294967297\n1\n",
           kScreenMenu + kWidth + "Wrong width.\n" + kWidth + kHeight + "Wrong height.\n" + kHeight,
           "1x1"},
          {"5\n0001\n01\n", kScreenMenu + kWidth + kHeight, "1x1"},
          {"4", kScreenMenu, "40x24"},
          {"5\n10\n20", kScreenMenu + kWidth + kHeight, "10x20"},
          {"", kScreenMenu, ""},
          {"7\n", kScreenMenu + kScreenMenu, ""},
          {"2abc", kScreenMenu, "80x50"},
          {"5\n", kScreenMenu + kWidth, ""},
          {"5\n0\n", kScreenMenu + kWidth + "Wrong width.\n" + kWidth, ""},
          {"5\n10\n", kScreenMenu + kWidth + kHeight, ""},
      },
      [](Dialogue& d) { return size_text(ask_screen(d)); });
}

// 1000000000 is the highest rate accepted. 2147483648 does not fit the 32-bit result, but it has
// been capped to 1000000001 before the conversion, so it is refused like any rate above the limit.
TEST(DialogueTest, RateAnswers) {
  expect_dialogues(
      {
          {"1\n", kRateMenu, "10"},
          {"2\n", kRateMenu, "20"},
          {"3\n", kRateMenu, "25"},
          {"4\n", kRateMenu, "50"},
          {"9\n\n2\n", kRateMenu + kRateMenu + kRateMenu, "20"},
          {"5\n3\n", kRateMenu + kRate, "3"},
          {"5\n0\n7\n", kRateMenu + kRate + "Wrong fps.\n" + kRate, "7"},
          {"5\n1000001\n", kRateMenu + kRate, "1000001"},
          {"5\n1000000000\n", kRateMenu + kRate, "1000000000"},
          {"5\n1000000001\n25\n", kRateMenu + kRate + "Wrong fps.\n" + kRate, "25"},
          {"5\n2147483648\n25\n", kRateMenu + kRate + "Wrong fps.\n" + kRate, "25"},
          {"", kRateMenu, ""},
          {"5\n", kRateMenu + kRate, ""},
          {"5\nx\n", kRateMenu + kRate + "Wrong fps.\n" + kRate, ""},
      },
      [](Dialogue& d) { return std::to_string(ask_rate(d)); });
}

// With a limit of 100 the long run of digits goes 1, 12, then 123 capped to 101, and each further
// digit is capped to 101 again. The 42 has no newline, so the end of input completes it and only
// the sixth call throws.
TEST(DialogueTest, NumbersReadOnlyTheirLineAndStopGrowingPastTheLimit) {
  InputFeed in("12abc\n\n 7\n123456789012345678901234567890\n42");
  OutputCapture out;
  Dialogue dialogue{in.stream(), out.stream()};
  EXPECT_EQ(ask_number(dialogue, 100), 12);
  EXPECT_EQ(ask_number(dialogue, 100), 0);
  EXPECT_EQ(ask_number(dialogue, 100), 0);
  EXPECT_EQ(ask_number(dialogue, 100), 101);
  EXPECT_EQ(ask_number(dialogue, 100), 42);
  EXPECT_THROW(ask_number(dialogue, 100), IntroError);
  EXPECT_EQ(out.text(), "\n");  // the prompt's line ended for the sentence
}

TEST(DialogueTest, InputThatCannotBeReadIsReportedAsSuch) {
  std::FILE* folder = std::fopen("/", "r");  // opens, but every read fails
  ASSERT_NE(folder, nullptr);
  OutputCapture out;
  Dialogue dialogue{folder, out.stream()};
  try {
    ask_screen(dialogue);
    // Reached only if ask_screen returns; this records a failure without throwing, so the handler
    // below cannot hide it.
    ADD_FAILURE() << "a failed read went unnoticed";
  } catch (const IntroError& error) {
    EXPECT_STREQ(error.what(), "cannot read standard input: Is a directory.");
  }
  std::fclose(folder);
}

TEST(DialogueTest, BannerIsMagentaTitleAndGreenHint) {
  OutputCapture out;
  write_banner(out.stream(), BannerLook::coloured);
  EXPECT_EQ(out.text(), kBanner);
}

TEST(DialogueTest, PlainBannerIsTheSameTextWithoutAnEscape) {
  OutputCapture out;
  write_banner(out.stream(), BannerLook::plain);
  EXPECT_EQ(out.text(), kPlainBanner);
  // Checked apart from the expected text, so an escape that slipped into both would still be
  // noticed.
  EXPECT_EQ(out.text().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace sumbria
