/*
 * Checks recordings by writing real files in a temporary folder, reading them back and comparing
 * whole lines. Most tests get a recording from published, which opens and renames in one step,
 * feed it output and then flush, since events wait in memory until something writes them out.
 * Times differ from run to run, so untimed checks their form and drops them before the comparison.
 * Signal output has no recording argument: it goes to whichever recording is published at that
 * moment, so each test lets its own go before it ends.
 */
#include "viewers/recording.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace sumbria {
namespace {

// Binary mode keeps every byte as written. A file that cannot be opened reads as an empty string,
// so a missing recording shows up as a failed comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The newlines are dropped, and a last line without one counts like the others, so the number of
// lines alone does not prove that the last is whole.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// An event line without its time, which this test cannot know: [T, rest
// becomes rest, once T is checked to be seconds with six decimals.
std::string untimed(const std::string& line) {
  // For [1.234567, "o", "x"] the comma is at 9, so the time is the 8 characters from 1,
  // "1.234567". Without a comma the time is empty and the check below fails.
  const std::size_t comma = line.find(',');
  const std::string time = line.substr(1, comma == std::string::npos ? 0 : comma - 1);
  const std::size_t point = time.find('.');
  // The point and six decimals make 7 characters: in "1.234567" the point is at 1, and 8 - 1 is 7.
  // At least one digit must stand before it.
  EXPECT_TRUE(line.front() == '[' && point != std::string::npos && point > 0 &&
              time.size() - point == 7 &&
              time.find_first_not_of("0123456789.") == std::string::npos)
      << line;
  // Skips the comma and the space after it, so what is left begins at the quote of the event's
  // kind and still ends with the bracket.
  return comma == std::string::npos ? line : line.substr(comma + 2);
}

// The quotes in the title make the header tests cover escaping too.
RecordingSetup setup_for(const std::filesystem::path& path) {
  RecordingSetup setup;
  setup.path = path;
  setup.title = "a \"show\"";
  setup.size = {80, 25};
  setup.start_unix_s = 1234567890;
  setup.term = "xterm-256color";
  return setup;
}

std::unique_ptr<Recording> published(const std::filesystem::path& path) {
  auto recording = recording_open(setup_for(path));
  recording_publish(*recording);
  return recording;
}

// Gives the error's text, or an empty string when the recording opens. In that case the result is
// dropped at once, unpublished, and its new file goes with it. Other exceptions pass through and
// fail the test.
std::string refusal(const RecordingSetup& setup) {
  try {
    recording_open(setup);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "";
}

TEST(RecordingTest, HeaderNamesTheScreenTheTimeTheTitleAndTerm) {
  const TempDir dir;
  // The recording lives only until the end of this statement. The header needs no flush, as
  // opening writes it.
  published(dir.path() / "show.cast");
  EXPECT_EQ(read_text(dir.path() / "show.cast"),
            "{\"version\": 2, \"width\": 80,   \"height\": 25,   \"timestamp\": 1234567890, "
            "\"title\": \"a \\\"show\\\"\", \"env\": {\"TERM\": \"xterm-256color\"}}\n");
}

TEST(RecordingTest, SizeDecidedLaterIsWrittenIntoTheHeaderInPlace) {
  const TempDir dir;
  auto recording = published(dir.path() / "show.cast");
  recording_output(*recording, "menu");
  // The numbers change inside a line already in the file, so each has room for four digits: "80,"
  // with three spaces and "4096," with one both take six characters. A header of another length
  // would run into what follows it.
  recording_header_size(*recording, {4096, 7});
  recording_flush(*recording);
  const std::vector<std::string> lines = lines_of(read_text(dir.path() / "show.cast"));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0],
            "{\"version\": 2, \"width\": 4096, \"height\": 7,    \"timestamp\": 1234567890, "
            "\"title\": \"a \\\"show\\\"\", \"env\": {\"TERM\": \"xterm-256color\"}}");
  EXPECT_EQ(untimed(lines[1]), "\"o\", \"menu\"]");
}

TEST(RecordingTest, OutputIsEscapedAsJsonInUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Only the quote, the backslash and bytes below 0x20 need escaping in JSON, so 0x7f stays as it
  // is. The NUL is given with its length, for a plain literal would end there.
  const Case cases[] = {
      {"plain text, 0-9 ~", "plain text, 0-9 ~"},
      {"\n\r\t\"\\", "\\n\\r\\t\\\"\\\\"},
      {"\x1b[35m\x01\x7f", "\\u001b[35m\\u0001\x7f"},
      {std::string("\0", 1), "\\u0000"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      // Bytes that begin no character, or one that does not go on as it
      // must, become U+FFFD each, and what follows is read afresh.
      {"\xe9t\xe9!", "\xef\xbf\xbdt\xef\xbf\xbd!"},
      {"\xc3(", "\xef\xbf\xbd("},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf \xf5", "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd"},
      // Long enough to be read eight bytes at a time, with what needs
      // escaping at every place of a word.
      {"0123456\"89abcdef\\ghijklmn\x1fpqrstu\xc3\xa9wxyz!~ \x7f\x80",
       "0123456\\\"89abcdef\\\\ghijklmn\\u001fpqrstu\xc3\xa9wxyz!~ \x7f\xef\xbf\xbd"},
      {std::string(2000, 'x') + "\n", std::string(2000, 'x') + "\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const TempDir dir;
    auto recording = published(dir.path() / "show.cast");
    recording_output(*recording, c.bytes);
    recording_flush(*recording);
    const std::vector<std::string> lines = lines_of(read_text(dir.path() / "show.cast"));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(untimed(lines[1]), "\"o\", \"" + c.text + "\"]");
  }
}

TEST(RecordingTest, OnATerminalNewlinesAreRecordedAsTheDriverSendsThem) {
  const TempDir dir;
  RecordingSetup setup = setup_for(dir.path() / "show.cast");
  setup.terminal_newlines = true;
  auto recording = recording_open(setup);
  recording_publish(*recording);
  // Each newline gains a CR even where one already stands before it, so "\r\n" becomes "\r\r\n".
  recording_output(*recording, "\na\r\nb\n");
  // No flush is needed before reading: the waiting event is written first, then these 4 bytes as
  // an event of their own.
  recording_signal_output("\x1b[m\n", 4);
  const std::vector<std::string> lines = lines_of(read_text(dir.path() / "show.cast"));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(untimed(lines[1]), "\"o\", \"\\r\\na\\r\\r\\nb\\r\\n\"]");
  EXPECT_EQ(untimed(lines[2]), "\"o\", \"\\u001b[m\\r\\n\"]");
}

TEST(RecordingTest, CharacterCutBetweenTwoWritesGoesOutWhole) {
  const TempDir dir;
  auto recording = published(dir.path() / "show.cast");
  recording_output(*recording, "a\xe2\x82");
  // The literal is in two parts because a hex escape takes every hex digit that follows, and
  // "\xacb" would be one escape. The first byte completes the euro sign begun above, and the last
  // is held for the next call.
  recording_output(*recording,
                   "\xac"
                   "b\xc3");
  recording_output(*recording, "\xa9");
  recording_resize(*recording, {100, 30});
  recording_flush(*recording);
  const std::vector<std::string> lines = lines_of(read_text(dir.path() / "show.cast"));
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(untimed(lines[1]), "\"o\", \"a\"]");
  EXPECT_EQ(untimed(lines[2]),
            "\"o\", \"\xe2\x82\xac"
            "b\"]");
  EXPECT_EQ(untimed(lines[3]), "\"o\", \"\xc3\xa9\"]");
  EXPECT_EQ(untimed(lines[4]), "\"r\", \"100x30\"]");
}

TEST(RecordingTest, LinesWaitInMemoryUntilFlushedOrASignalHandlerWrites) {
  const TempDir dir;
  auto recording = recording_open(setup_for(dir.path() / "show.cast"));
  // Nothing is published yet, so this must leave no trace in the file.
  recording_signal_output("before", 6);
  recording_publish(*recording);
  recording_output(*recording, "frame");
  EXPECT_EQ(lines_of(read_text(dir.path() / "show.cast")).size(), 1U);
  // What a handler writes goes out after what waited, in the order it
  // came, one event however long, made in pieces of the handler's own.
  const std::string leave = std::string(255, '\n') + "\xe2\x82\xac" + std::string(45, '\n');
  // The three-byte character lies at offsets 255 to 257 of 303, so a cut after 256 bytes would
  // split it.
  recording_signal_output(leave.data(), leave.size());
  recording.reset();
  // The recording is gone by now, so this must be dropped without touching it.
  recording_signal_output("after", 5);
  const std::vector<std::string> lines = lines_of(read_text(dir.path() / "show.cast"));
  ASSERT_EQ(lines.size(), 3U);
  std::string newlines;
  for (int i = 0; i < 255; ++i) {
    newlines += "\\n";
  }
  EXPECT_EQ(untimed(lines[1]), "\"o\", \"frame\"]");
  // Each escaped newline is two characters long, hence 2 * 45 for the last 45.
  EXPECT_EQ(untimed(lines[2]),
            "\"o\", \"" + newlines + "\xe2\x82\xac" + newlines.substr(0, 2 * 45) + "\"]");
}

TEST(RecordingTest, UntilPublishedTheFileIsNewAndHiddenAndGoesWhenNotPublished) {
  const TempDir dir;
  dir.write("show.cast", "an older show");
  {
    auto recording = recording_open(setup_for(dir.path() / "show.cast"));
    EXPECT_EQ(read_text(dir.path() / "show.cast"), "an older show");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"show.cast"});
  EXPECT_EQ(read_text(dir.path() / "show.cast"), "an older show");
}

TEST(RecordingTest, AnExistingFileIsReplacedByANewOneAndALinkIsKept) {
  const TempDir dir;
  dir.write("old.cast", "an older show");
  // Both names now share one file, so writing into it in place would change elsewhere.cast as
  // well.
  ASSERT_EQ(link(dir.file("old.cast").c_str(), dir.file("elsewhere.cast").c_str()), 0);
  ASSERT_EQ(symlink("old.cast", dir.file("latest.cast").c_str()), 0);
  {
    // No flush here: the event reaches the file when the recording is destroyed at the end of this
    // block.
    auto recording = published(dir.path() / "latest.cast");
    recording_output(*recording, "new");
  }
  EXPECT_EQ(read_text(dir.path() / "elsewhere.cast"), "an older show");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "latest.cast"));
  EXPECT_EQ(lines_of(read_text(dir.path() / "old.cast")).size(), 2U);
  // One link means old.cast is a new file, and elsewhere.cast alone holds the old one.
  EXPECT_EQ(std::filesystem::hard_link_count(dir.path() / "old.cast"), 1U);
}

TEST(RecordingTest, WhatIsNoFileToWriteIsRefusedNamingIt) {
  const TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  dir.write("file", "");
  // Root may write anywhere but in sysfs.
  const std::string unwritable = getuid() == 0 ? "/sys/sumbria.cast" : "/sumbria.cast";
  struct Case {
    std::filesystem::path path;
    std::string why;
  };
  const Case cases[] = {
      {dir.path() / "folder", "it is a directory, not a file; give the name of a file to write"},
      {dir.path() / "fifo", "it is a FIFO, not a file; give the name of a file to write"},
      {"/dev/null", "it is a device, not a file; give the name of a file to write"},
      {dir.path() / "missing" / "show.cast", "No such file or directory"},
      {dir.path() / "file" / "show.cast", "Not a directory"},
      {unwritable,
       "Permission denied; a recording is written as a new file in its folder, which must be "
       "writable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(setup_for(c.path)), "cannot record to '" + c.path.string() + "': " + c.why);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  // Refused recordings must leave no new file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"fifo", "file", "folder"}));
}

}  // namespace
}  // namespace sumbria
