#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/screen.hpp"

namespace sumbria {

// What a recording is asked for.
struct RecordingSetup {
  std::filesystem::path path;
  std::string title;
  // The header's size until the screen's is known (recording_header_size).
  ScreenSize size{80, 25};
  std::int64_t start_us = 0;        // the program's start, on the monotonic clock
  std::int64_t start_unix_s = 0;    // the same moment, in wall-clock Unix seconds
  std::optional<std::string> term;  // TERM, when it is set
  // Standard output is a terminal whose driver sends each newline as CR LF,
  // as terminals are set by default: the recording then holds what the
  // terminal is sent, which is what players show.
  bool terminal_newlines = false;
  // Called once, with the sentence that says why, when the recording stops
  // because its file can no longer be written; the show goes on without it.
  std::function<void(const std::string&)> stopped;
};

// A show recorded as an asciicast (version 2): a header line, then one event
// line for each piece of standard output as it went out (as the terminal is
// sent it, where the setup says standard output is one), with its time in
// microseconds from the program's start. Lines go to the file whole, less
// than a second after their output, and at once on the way out, so the file
// is valid however the program ends. The file is new: written under a name of its own in FILE's
// folder and renamed to FILE when the show is about to begin, so that whatever FILE was (a
// recording being played, a file linked elsewhere) is replaced, not
// overwritten. Until then, and if it never comes to that, the new file is
// removed again.
struct Recording {
  Recording() = default;
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  int fd = -1;                 // the file, while it is being written
  std::filesystem::path path;  // FILE
  std::filesystem::path
      final_path;  // what the new file is renamed to: FILE, or where its link leads
  std::filesystem::path part_path;  // the new file's own name, until it is renamed
  std::int64_t start_us = 0;
  bool terminal_newlines = false;
  std::function<void(const std::string&)> stopped;
  ScreenSize header_size;
  off_t header_size_at = 0;  // where the header's width is, and after it its height
  // The start of a character that the last piece of output cut in two; it
  // goes out with the rest of the character.
  std::string unfinished;
  // The events not yet in the file, as they went out, and since when the
  // oldest waits.
  std::unique_ptr<char[]> pending;
  std::size_t pending_size = 0;
  std::int64_t pending_since_us = 0;
  // Event lines being made from them, kept from one write to the next.
  std::string line;
  std::size_t line_size = 0;
};

// Creates the new file beside FILE and writes the header. Throws UsageError
// naming FILE and why, when FILE is something other than a file (a
// directory, a FIFO, a device), cannot be written, or its folder is missing
// or not writable.
std::unique_ptr<Recording> recording_open(RecordingSetup setup);

// Renames the new file to FILE; from now on signal handlers record what they
// write, with recording_signal_output. Throws UsageError when it cannot be
// renamed.
void recording_publish(Recording& recording);

// Records bytes that have just gone to standard output, as one event. Bytes
// that are not UTF-8 are recorded as U+FFFD, which is all an asciicast can
// hold. When the file cannot be written, cuts it back to its last whole line,
// closes it and tells the setup's stopped.
void recording_output(Recording& recording, std::string_view bytes);

// Writes the lines still waiting to the file now: for what is followed by
// a wait of unknown length (a question).
void recording_flush(Recording& recording);

// Writes them before a wait of wait_us that would keep them waiting a second
// or more.
void recording_flush_for_wait(Recording& recording, std::int64_t wait_us);

// The screen's size, in the header: for the size decided after the header
// was written (the dialogue's answer), before the first frame.
void recording_header_size(Recording& recording, ScreenSize size);

// A change of the screen's size during the show, as an event.
void recording_resize(Recording& recording, ScreenSize size);

// Records bytes that a signal handler has just written to standard output,
// in the published recording if there is one, after the lines still
// waiting; safe in a signal handler. A handler calls it only when nothing
// else is being recorded (what exit_signals_hold ensures).
void recording_signal_output(const char* bytes, std::size_t size);

}  // namespace sumbria
