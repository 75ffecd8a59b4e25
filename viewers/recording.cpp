#include "viewers/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/failure.hpp"

namespace sumbria {
namespace {

// The published recording, for the signal handlers; null for none.
Recording* volatile signal_recording = nullptr;

// Events wait in memory, as they went out, until they fill this, or the
// oldest of them is this old, or the program is about to wait long enough
// to make it older than the second; then they are made into lines and
// written together. A write to the file for each frame would cost more CPU
// than the frame, and so would escaping each frame as it goes: the first
// work after a frame's sleep runs several times slower than the same work
// done for many frames at once (measured: 5.5 us against 1.1 us to escape
// a frame of 80x25).
constexpr std::size_t kPendingBytes = 128 * 1024;
constexpr std::int64_t kPendingUs = 900'000;
constexpr std::int64_t kPendingWaitUs = 1'000'000;
// An event line's bytes besides its text: the time, the type, the quotes.
constexpr std::size_t kEventFrame = 48;
// The lines made of waiting events go to the file in writes of about this.
constexpr std::size_t kLinesBytes = 64 * 1024;
// A signal handler makes its lines in pieces of this many bytes of output.
constexpr std::size_t kPiece = 256;

// What precedes each waiting event's bytes: its time, its length, its type.
struct PendingHead {
  std::int64_t time_us;
  std::uint32_t size;
  char type;
};

// The header's width and height are written in fields of this many
// characters, the largest size's digits, a comma and a space, so that the
// size decided later fits where the first one was.
constexpr std::size_t kSizeField = 6;

std::int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

// Writes "SECONDS.MICROSECONDS" for us (0 if negative) at to and returns its
// length, at most 27; safe in a signal handler.
std::size_t format_seconds(std::int64_t us, char* to) {
  if (us < 0) {
    us = 0;
  }
  char digits[24];
  std::size_t count = 0;
  std::int64_t seconds = us / 1'000'000;
  do {
    digits[count++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds > 0);
  std::size_t at = 0;
  while (count > 0) {
    to[at++] = digits[--count];
  }
  to[at++] = '.';
  std::int64_t fraction = us % 1'000'000;
  for (std::size_t i = 6; i > 0; --i) {
    to[at + i - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return at + 6;
}

// The length of the UTF-8 character that starts with lead, and the range its
// second byte must fall in; 0 for a byte that starts none.
struct Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};

Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) {
    return {2, 0x80, 0xbf};
  }
  if (lead == 0xe0) {
    return {3, 0xa0, 0xbf};
  }
  if (lead == 0xed) {  // U+D800 to U+DFFF are surrogates, no characters
    return {3, 0x80, 0x9f};
  }
  if (lead >= 0xe1 && lead <= 0xef) {
    return {3, 0x80, 0xbf};
  }
  if (lead == 0xf0) {
    return {4, 0x90, 0xbf};
  }
  if (lead >= 0xf1 && lead <= 0xf3) {
    return {4, 0x80, 0xbf};
  }
  if (lead == 0xf4) {  // nothing past U+10FFFF
    return {4, 0x80, 0x8f};
  }
  return {0, 0, 0};
}

// How many of the bytes that follow a lead, out of the available ones, are
// what its character needs next.
std::size_t utf8_fitting(const Lead& lead, const unsigned char* next, std::size_t available) {
  std::size_t fitting = 0;
  for (; fitting + 1 < lead.length && fitting < available; ++fitting) {
    const unsigned char low = fitting == 0 ? lead.low : 0x80;
    const unsigned char high = fitting == 0 ? lead.high : 0xbf;
    if (next[fitting] < low || next[fitting] > high) {
      break;
    }
  }
  return fitting;
}

// How a JSON string holds each byte: as it is (length 1), as a backslash
// and a letter (length 2), or otherwise (0: a \u00XX escape, or past ASCII).
struct EscapeTable {
  std::array<unsigned char, 256> length{};
  std::array<char, 256> first{};
  std::array<char, 256> second{};
};

constexpr EscapeTable escape_table(bool terminal_newlines) {
  EscapeTable table;
  for (std::size_t byte = 0x20; byte < 0x80; ++byte) {
    table.length[byte] = 1;
    table.first[byte] = static_cast<char>(byte);
  }
  const char pairs[][2] = {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
  for (const auto& [byte, letter] : pairs) {
    const auto at = static_cast<std::size_t>(byte);
    table.length[at] = 2;
    table.first[at] = '\\';
    table.second[at] = letter;
  }
  // A terminal is sent CR LF for a newline, written below.
  if (terminal_newlines) {
    table.length['\n'] = 0;
  }
  return table;
}

constexpr EscapeTable kEscapes = escape_table(false);
constexpr EscapeTable kTerminalEscapes = escape_table(true);

// Which of the eight bytes of word, in memory order where it was read as a
// little-endian number, are below 32 or above 127, or are a quote or a
// backslash: bit k for the k-th. Each byte's top bit, of its low seven
// bits summed with a constant that cannot carry out of the byte, is set
// where the byte is below 32, or where it is other than zero once XORed
// with a given byte; a multiplication gathers the top bits.
constexpr std::uint32_t word_marks(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLows = 0x7f7f7f7f7f7f7f7f;
  const auto zeros = [](std::uint64_t bytes) { return ~(((bytes & kLows) + kLows) | bytes); };
  const std::uint64_t below = ~(((word & kLows) + kOnes * (0x80 - 0x20)) | word);
  const std::uint64_t tops =
      (below | zeros(word ^ (kOnes * '"')) | zeros(word ^ (kOnes * '\\')) | word) & ~kLows;
  return static_cast<std::uint32_t>((tops >> 7) * 0x0102040810204080 >> 56);
}
static_assert(word_marks(0x7e20'5c41'2261'3130) == 0b0010'1000);  // 01a"A\ ~
static_assert(word_marks(0x1f80'ff00'0a7f'2021) == 0b1111'1000);  // ! DEL LF NUL ff 80 US
static_assert(word_marks(0x7e7d'6059'4a3a'2b21) == 0);

// How many bytes a look at the text takes in, and which of them are marked
// as word_marks marks them: sixteen with SSE2, eight otherwise.
#if defined(__SSE2__)
constexpr std::size_t kLook = 16;

std::uint32_t look_marks(const unsigned char* text) {
  const __m128i look = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  // A byte of 128 or more is negative as a signed byte, so below 32 too.
  const __m128i marked = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(look, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(look, _mm_set1_epi8('\\'))),
                                      _mm_cmplt_epi8(look, _mm_set1_epi8(0x20)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(marked));
}
#else
constexpr std::size_t kLook = 8;

std::uint32_t look_marks(const unsigned char* text) {
  std::uint64_t word = 0;
  std::memcpy(&word, text, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word_marks(word);
}
#endif

// Escapes size bytes into to, which has room for 6 bytes each, as the
// contents of a JSON string in UTF-8, each newline as CR LF where
// terminal_newlines says so; returns the length written. Where unfinished
// is given, bytes at the end that begin a character they do not finish are
// left out, and their count is put there. Safe in a signal handler.
std::size_t escape(const unsigned char* bytes, std::size_t size, char* to, std::size_t* unfinished,
                   bool terminal_newlines) {
  const EscapeTable& escapes = terminal_newlines ? kTerminalEscapes : kEscapes;
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t at = 0;
  std::size_t i = 0;
  while (i < size) {
    // Most of a frame goes as it is, many bytes at a time, and the map's
    // quotes and backslashes each as a backslash and itself, up to the
    // first byte that needs more. The look's plain bytes go in by copies of
    // a fixed size, written over where they end: to has room for that, and
    // such a copy costs less than one of any size.
    if (size - i >= kLook) {
      unsigned char look[2 * kLook] = {};
      std::memcpy(look, bytes + i, kLook);
      std::size_t from = 0;  // the first of the look's bytes not yet written
      std::uint32_t marks = look_marks(look);
      for (; marks != 0; marks &= marks - 1) {
        const auto marked = static_cast<std::size_t>(std::countr_zero(marks));
        const unsigned char byte = look[marked];
        if (escapes.length[byte] != 2) {
          break;
        }
        std::memcpy(to + at, look + from, kLook);
        at += marked - from;
        to[at] = '\\';
        to[at + 1] = escapes.second[byte];
        at += 2;
        from = marked + 1;
      }
      std::memcpy(to + at, look + from, kLook);
      if (marks == 0) {
        at += kLook - from;
        i += kLook;
        continue;
      }
      const auto marked = static_cast<std::size_t>(std::countr_zero(marks));
      at += marked - from;
      i += marked;
    }
    // A byte to escape, or one of the last few: those that go as they are
    // and those that take a backslash and a letter (the map's quotes)
    // without a branch that depends on which.
    const unsigned char byte = bytes[i];
    const unsigned char length = escapes.length[byte];
    if (length != 0) {
      to[at] = escapes.first[byte];
      to[at + 1] = escapes.second[byte];
      at += length;
      ++i;
      continue;
    }
    if (byte == '\n') {
      const char newline[] = {'\\', 'r', '\\', 'n'};
      std::memcpy(to + at, newline, sizeof newline);
      at += sizeof newline;
      ++i;
      continue;
    }
    if (byte < 0x80) {
      to[at++] = '\\';
      to[at++] = 'u';
      to[at++] = '0';
      to[at++] = '0';
      to[at++] = kHex[byte >> 4];
      to[at++] = kHex[byte & 0xf];
      ++i;
      continue;
    }
    const Lead lead = utf8_lead(byte);
    const std::size_t available = size - i - 1;
    const std::size_t fitting = lead.length == 0 ? 0 : utf8_fitting(lead, bytes + i + 1, available);
    if (lead.length != 0 && fitting + 1 == lead.length) {
      for (std::size_t k = 0; k < lead.length; ++k) {
        to[at++] = static_cast<char>(bytes[i + k]);
      }
      i += lead.length;
      continue;
    }
    if (lead.length != 0 && fitting == available && unfinished != nullptr) {
      *unfinished = size - i;
      return at;
    }
    to[at++] = static_cast<char>(0xef);  // U+FFFD, in place of the byte
    to[at++] = static_cast<char>(0xbf);
    to[at++] = static_cast<char>(0xbd);
    ++i;
  }
  if (unfinished != nullptr) {
    *unfinished = 0;
  }
  return at;
}

// Writes size bytes at the file's offset; false, with errno set, when they
// could not all be written, after cutting the file back to the end of the
// last whole line among those that were. Safe in a signal handler.
bool write_line(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t got = write(fd, data + written, size - written);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      const int error = got == 0 ? ENOSPC : errno;
      // Only a line's end is a newline: inside a line's text it is escaped.
      const auto* last = static_cast<const char*>(memrchr(data, '\n', written));
      const std::size_t kept = last == nullptr ? 0 : static_cast<std::size_t>(last - data) + 1;
      const off_t now = lseek(fd, 0, SEEK_CUR);
      if (now >= 0) {
        const off_t end = now - static_cast<off_t>(written - kept);
        if (ftruncate(fd, end) == 0) {
          lseek(fd, end, SEEK_SET);
        }
      }
      errno = error;
      return false;
    }
    written += static_cast<std::size_t>(got);
  }
  return true;
}

std::string size_field(std::int32_t value) {
  std::string field = std::to_string(value) + ",";
  field.resize(kSizeField, ' ');
  return field;
}

std::string json_string(std::string_view text) {
  std::string json(6 * text.size() + 2, '"');
  const std::size_t length = escape(reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size(), &json[1], nullptr, false);
  json.resize(length + 2);
  json.back() = '"';
  return json;
}

[[noreturn]] void cannot_record(const std::filesystem::path& path, const std::string& why) {
  throw UsageError("cannot record to '" + path.string() + "': " + why);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "a device";
}

// The name that is to become the recording: FILE, or where FILE's symbolic
// link leads, so that the link stays and leads to the new recording.
std::filesystem::path final_name(const std::filesystem::path& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    if (!error) {
      return target;
    }
  }
  return path;
}

// Creates the new file, under a hidden name of its own beside name, readable
// as any new file of the user's is.
int create_part(const std::filesystem::path& name, std::filesystem::path& part) {
  const std::filesystem::path folder = name.parent_path();
  for (int attempt = 0;; ++attempt) {
    std::string hidden = ".";
    hidden.append(name.filename().string()).append(".sumbria-").append(std::to_string(getpid()));
    if (attempt > 0) {
      hidden.append("-").append(std::to_string(attempt));
    }
    part = folder / hidden;
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) {
      return fd;
    }
  }
}

// Writes the header's size in place; false if it could not, and the header
// then keeps its first size, which every player still reads.
bool write_size_fields(const Recording& recording) {
  const std::string fields = size_field(recording.header_size.columns) +
                             "\"height\": " + size_field(recording.header_size.rows);
  return pwrite(recording.fd, fields.data(), fields.size(), recording.header_size_at) ==
         static_cast<ssize_t>(fields.size());
}

void stop(Recording& recording, int error) {
  signal_recording = nullptr;
  close(recording.fd);
  recording.fd = -1;
  recording.pending_size = 0;
  if (recording.stopped) {
    recording.stopped("the recording '" + recording.path.string() +
                      "' stops here: " + std::strerror(error) +
                      "; it holds the show until now, and the show goes on.");
  }
}

// Starts an event line of the given type and time and returns its length so
// far.
std::size_t begin_event(char* line, std::int64_t time_us, char type) {
  std::size_t at = 0;
  line[at++] = '[';
  at += format_seconds(time_us, line + at);
  const char middle[] = {',', ' ', '"', type, '"', ',', ' ', '"'};
  std::memcpy(line + at, middle, sizeof middle);
  return at + sizeof middle;
}

std::size_t end_event(char* line, std::size_t at) {
  line[at++] = '"';
  line[at++] = ']';
  line[at++] = '\n';
  return at;
}

// Appends the event's line to the recording's line.
void make_line(Recording& recording, const PendingHead& head, const char* bytes) {
  const std::size_t from = recording.line_size;
  const std::size_t room = from + kEventFrame + 6 * std::size_t{head.size};
  if (recording.line.size() < room) {
    recording.line.resize(room);
  }
  char* const line = recording.line.data() + from;
  std::size_t at = begin_event(line, head.time_us, head.type);
  at += escape(reinterpret_cast<const unsigned char*>(bytes), head.size, line + at, nullptr,
               recording.terminal_newlines);
  recording.line_size = from + end_event(line, at);
}

// Writes the lines made so far; false, after stopping the recording, when
// they could not be written.
bool write_lines(Recording& recording) {
  const std::size_t size = std::exchange(recording.line_size, 0);
  if (size > 0 && !write_line(recording.fd, recording.line.data(), size)) {
    stop(recording, errno);
    return false;
  }
  return true;
}

// Makes the waiting events into lines and writes them.
void flush(Recording& recording) {
  std::size_t at = 0;
  while (at < recording.pending_size) {
    PendingHead head{};
    std::memcpy(&head, recording.pending.get() + at, sizeof head);
    make_line(recording, head, recording.pending.get() + at + sizeof head);
    at += sizeof head + head.size;
    if (recording.line_size >= kLinesBytes && !write_lines(recording)) {
      return;
    }
  }
  recording.pending_size = 0;
  write_lines(recording);
}

// Records the event: it waits with the others, or, too long to wait, is
// written at once after them.
void add_event(Recording& recording, char type, std::string_view bytes, std::int64_t now) {
  const PendingHead head{now - recording.start_us, static_cast<std::uint32_t>(bytes.size()), type};
  const std::size_t size = sizeof head + bytes.size();
  if (recording.pending_size + size > kPendingBytes) {
    flush(recording);
  }
  if (recording.fd < 0) {
    return;
  }
  if (size > kPendingBytes) {
    make_line(recording, head, bytes.data());
    write_lines(recording);
    return;
  }
  char* const to = recording.pending.get() + recording.pending_size;
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + sizeof head, bytes.data(), bytes.size());
  if (recording.pending_size == 0) {
    recording.pending_since_us = now;
  }
  recording.pending_size += size;
  if (now - recording.pending_since_us >= kPendingUs) {
    flush(recording);
  }
}

// How many bytes at the end of bytes begin a character that they do not
// finish, but that the bytes to come may.
std::size_t unfinished_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xc0) == 0x80) {
      continue;  // a byte in the middle of a character
    }
    const Lead lead = utf8_lead(byte);
    const std::size_t following = back - 1;
    const auto* next =
        reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - following);
    return lead.length > back && utf8_fitting(lead, next, following) == following ? back : 0;
  }
  return 0;
}

// Writes one event line from a signal handler, in pieces, so that it needs
// no more than a small buffer of its own; a line that cannot be written
// whole is cut off again. False then. Safe in a signal handler.
bool write_event_from_handler(int fd, const PendingHead& head, const char* bytes,
                              bool terminal_newlines) {
  const off_t start = lseek(fd, 0, SEEK_CUR);
  char line[kEventFrame + 6 * kPiece];
  std::size_t at = begin_event(line, head.time_us, head.type);
  std::size_t done = 0;
  bool whole = true;
  while (whole) {
    const std::size_t left = head.size - done;
    const std::size_t piece = left < kPiece ? left : kPiece;
    std::size_t unfinished = 0;
    // A character cut at a piece's end goes with the next piece.
    at += escape(reinterpret_cast<const unsigned char*>(bytes + done), piece, line + at,
                 piece < left ? &unfinished : nullptr, terminal_newlines);
    done += piece - unfinished;
    if (done == head.size) {
      at = end_event(line, at);
      whole = write_line(fd, line, at);
      break;
    }
    whole = write_line(fd, line, at);
    at = 0;
  }
  if (!whole && start >= 0 && ftruncate(fd, start) == 0) {
    lseek(fd, start, SEEK_SET);
  }
  return whole;
}

}  // namespace

Recording::~Recording() {
  if (fd < 0) {
    return;
  }
  signal_recording = nullptr;
  flush(*this);
  if (fd < 0) {
    return;
  }
  close(fd);
  if (!part_path.empty()) {
    unlink(part_path.c_str());
  }
}

std::unique_ptr<Recording> recording_open(RecordingSetup setup) {
  auto recording = std::make_unique<Recording>();
  recording->path = setup.path;
  recording->start_us = setup.start_us;
  recording->stopped = std::move(setup.stopped);
  recording->header_size = setup.size;
  recording->terminal_newlines = setup.terminal_newlines;
  recording->pending = std::make_unique_for_overwrite<char[]>(kPendingBytes);

  const std::filesystem::path name = final_name(setup.path);
  struct stat status {};
  if (stat(name.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      cannot_record(setup.path, std::string("it is ") + kind_of(status.st_mode) +
                                    ", not a file; give the name of a file to write");
    }
    if (access(name.c_str(), W_OK) != 0) {
      cannot_record(setup.path, std::strerror(errno));
    }
  } else if (errno != ENOENT) {
    cannot_record(setup.path, std::strerror(errno));
  }
  recording->fd = create_part(name, recording->part_path);
  if (recording->fd < 0) {
    const int error = errno;
    recording->part_path.clear();
    if (error == EACCES || error == EROFS || error == EPERM) {
      cannot_record(setup.path, std::string(std::strerror(error)) +
                                    "; a recording is written as a new file in its folder, "
                                    "which must be writable");
    }
    cannot_record(setup.path, std::strerror(error));
  }

  std::string header = "{\"version\": 2, \"width\": ";
  recording->header_size_at = static_cast<off_t>(header.size());
  header += size_field(setup.size.columns) + "\"height\": " + size_field(setup.size.rows);
  header += "\"timestamp\": " + std::to_string(setup.start_unix_s) +
            ", \"title\": " + json_string(setup.title) + ", \"env\": {";
  if (setup.term) {
    header += "\"TERM\": " + json_string(*setup.term);
  }
  header += "}}\n";
  if (!write_line(recording->fd, header.data(), header.size())) {
    cannot_record(setup.path, std::strerror(errno));
  }
  recording->final_path = name;
  return recording;
}

void recording_publish(Recording& recording) {
  if (rename(recording.part_path.c_str(), recording.final_path.c_str()) != 0) {
    cannot_record(recording.path, std::strerror(errno));
  }
  recording.part_path.clear();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  signal_recording = &recording;
}

void recording_output(Recording& recording, std::string_view bytes) {
  if (recording.fd < 0 || bytes.empty()) {
    return;
  }
  const std::int64_t now = monotonic_us();
  std::string joined;
  if (!recording.unfinished.empty()) {
    joined = std::exchange(recording.unfinished, std::string()) + std::string(bytes);
    bytes = joined;
  }
  const std::size_t tail = unfinished_tail(bytes);
  recording.unfinished.assign(bytes.substr(bytes.size() - tail));
  bytes.remove_suffix(tail);
  if (!bytes.empty()) {
    add_event(recording, 'o', bytes, now);
  }
}

void recording_header_size(Recording& recording, ScreenSize size) {
  if (recording.fd < 0 || size == recording.header_size) {
    return;
  }
  recording.header_size = size;
  write_size_fields(recording);
}

void recording_resize(Recording& recording, ScreenSize size) {
  if (recording.fd < 0) {
    return;
  }
  add_event(recording, 'r', std::to_string(size.columns) + "x" + std::to_string(size.rows),
            monotonic_us());
}

void recording_flush(Recording& recording) {
  if (recording.fd >= 0) {
    flush(recording);
  }
}

void recording_flush_for_wait(Recording& recording, std::int64_t wait_us) {
  if (recording.fd >= 0 && recording.pending_size > 0 &&
      monotonic_us() + wait_us - recording.pending_since_us >= kPendingWaitUs) {
    flush(recording);
  }
}

void recording_signal_output(const char* bytes, std::size_t size) {
  Recording* const recording = signal_recording;
  if (recording == nullptr) {
    return;
  }
  // The events still waiting come first; once written, they wait no more
  // for the program, which may go on after a stop.
  std::size_t at = 0;
  while (at < recording->pending_size) {
    PendingHead head{};
    std::memcpy(&head, recording->pending.get() + at, sizeof head);
    if (!write_event_from_handler(recording->fd, head, recording->pending.get() + at + sizeof head,
                                  recording->terminal_newlines)) {
      return;
    }
    at += sizeof head + head.size;
  }
  recording->pending_size = 0;
  const PendingHead head{monotonic_us() - recording->start_us, static_cast<std::uint32_t>(size),
                         'o'};
  write_event_from_handler(recording->fd, head, bytes, recording->terminal_newlines);
}

}  // namespace sumbria
