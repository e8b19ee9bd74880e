// Byte sinks: the one output interface of the printers, and its two common
// implementations (in memory and over a file); unbuffered writing to a file
// descriptor.
#ifndef STRFMT_WRITER_H_
#define STRFMT_WRITER_H_

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "textbase/output_lock.h"

namespace strfmt {

// Writes all of `bytes` to the descriptor `fd` at once, unbuffered, retrying
// partial and interrupted writes. A descriptor in non-blocking mode (a pipe
// shared with a parent that set it so) is waited on while it is full, as a
// blocking one would be, so that no piece goes missing. Returns 0, or the
// errno value of the failure that stopped it (EIO for a write that wrote
// nothing).
inline int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // EWOULDBLOCK is the same on Linux
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes `bytes` to `fd` as WriteAll does, for output that goes on after a
// failure: a failure on standard output is noted for the process to report
// (textbase::NoteStdoutWriteError); others are passed over.
inline void WriteNotingFailure(int fd, std::string_view bytes) {
  if (const int err = WriteAll(fd, bytes); err != 0 && fd == STDOUT_FILENO) {
    textbase::NoteStdoutWriteError(err);
  }
}

// Room at the end of a sink for text written into it already escaped as
// the content of a JSON string (Writer::ReserveJson).
struct JsonRoom {
  // Bytes that may be written after the `bytes` of the room, and are then
  // not kept: escapes can be stored in whole blocks.
  static constexpr std::size_t kSlack = 32;

  char* out = nullptr;    // where the escaped text goes; null: no room
  std::size_t text = 0;   // how many bytes of text it may stand for, at most
  std::size_t bytes = 0;  // how many escaped bytes it holds, at most
};

// A byte sink with a single write operation. Callers that only print ignore
// failures; a sink that can fail keeps its own record of it.
//
// A sink that keeps its text as the content of a JSON string may also take
// text escaped ahead of time, written straight into its own storage: it
// says so with KeepsJson, and offers room with ReserveJson. Every other sink
// keeps the defaults below, which offer none.
class Writer {
 public:
  virtual ~Writer() = default;
  // Appends `bytes` to the sink.
  virtual void Write(std::string_view bytes) = 0;

  // Whether ReserveJson may offer room: the same answer for the sink's
  // whole life. False here.
  [[nodiscard]] virtual bool KeepsJson() const { return false; }
  // Room at the end of the sink for the JSON escape of a text, which is
  // then kept with CommitJson. The text must be ASCII, and written with
  // the short escapes ("\"", "\\", "\n", ...) wherever it has them. Text
  // within the room's limits (`text` bytes, escaped into `bytes` bytes)
  // leaves the sink exactly as Write of the same text would. No room (a
  // null `out`) when the sink cannot take text so at this point (as here):
  // the text then goes to Write.
  [[nodiscard]] virtual JsonRoom ReserveJson() { return {}; }
  // Keeps the first `bytes` bytes written at the last ReserveJson, the
  // escape of `text` bytes of text.
  virtual void CommitJson(std::size_t text, std::size_t bytes) {
    static_cast<void>(text);
    static_cast<void>(bytes);
  }
};

// A sink that collects everything written in memory.
class StringWriter final : public Writer {
 public:
  void Write(std::string_view bytes) override { buf_.append(bytes); }
  // The bytes written so far.
  const std::string& str() const { return buf_; }
  // Takes the bytes written so far, leaving the sink empty.
  std::string take() { return std::exchange(buf_, {}); }

 private:
  std::string buf_;
};

// A buffered sink over a C stream or a file descriptor, which it does not own.
// Bytes reach the file when the buffer fills, on Flush and on destruction. The
// first failure is kept and reported by Flush; bytes written after a failure
// are dropped. Not for use by several threads at once.
class FileWriter final : public Writer {
 public:
  // A sink over `stream` (such as stdout); Flush also flushes the stream.
  explicit FileWriter(std::FILE* stream) : stream_(stream) {}
  // A sink over the descriptor `fd`.
  explicit FileWriter(int fd) : fd_(fd) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Flushes what is buffered; a failure at this point is lost.
  ~FileWriter() override { static_cast<void>(Flush()); }

  // Buffers `bytes`; writes through when they do not fit.
  void Write(std::string_view bytes) override {
    if (failed_) return;
    if (buf_.size() + bytes.size() > kBufferSize) {
      Drain(buf_);
      buf_.clear();
      if (bytes.size() >= kBufferSize) {
        Drain(bytes);
        return;
      }
    }
    buf_.append(bytes);
  }

  // Writes out everything buffered. Returns the first failure met since the
  // sink was made (empty when every byte reached the file).
  [[nodiscard]] std::error_code Flush() {
    Drain(buf_);
    buf_.clear();
    if (stream_ != nullptr && !failed_ && std::fflush(stream_) != 0) Fail(errno);
    return error_;
  }

 private:
  static constexpr std::size_t kBufferSize = 8192;

  void Fail(int err) {
    failed_ = true;
    error_ = std::error_code(err != 0 ? err : EIO, std::generic_category());
  }

  void Drain(std::string_view bytes) {
    if (failed_ || bytes.empty()) return;
    if (stream_ != nullptr) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) Fail(errno);
      return;
    }
    if (int err = WriteAll(fd_, bytes)) Fail(err);
  }

  std::FILE* stream_ = nullptr;
  int fd_ = -1;
  bool failed_ = false;
  std::error_code error_;
  std::string buf_;
};

}  // namespace strfmt

#endif  // STRFMT_WRITER_H_
