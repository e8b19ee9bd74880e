// Standard output as one block of the process's output.
#ifndef STRFMT_STDOUT_BLOCK_H_
#define STRFMT_STDOUT_BLOCK_H_

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string_view>

#include "strfmt/writer.h"
#include "textbase/output_lock.h"

namespace strfmt {

// Standard output, written at once and unbuffered (partial and interrupted
// writes retried): its writers hand it their output in large pieces
// already. A failed write is noted (textbase::NoteStdoutWriteError) and
// the writer goes on. Everything written to one writer is
// one block: the lock over the blocks (StdoutBlockMutex) is taken at the
// first write and held until the writer goes, so that a block whose text is
// made before its first write waits for other blocks only while writing.
// Not for use by several threads at once; do not take the lock while one
// holds it.
class StdoutBlockWriter final : public Writer {
 public:
  StdoutBlockWriter() : lock_(textbase::StdoutBlockMutex(), std::defer_lock) {}

  // Writes `s` to descriptor 1, after what the program printed before
  // through the C and C++ streams.
  void Write(std::string_view s) override {
    if (!lock_.owns_lock()) {
      lock_.lock();
      std::cout.flush();
      std::fflush(stdout);
    }
    WriteNotingFailure(STDOUT_FILENO, s);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace strfmt

#endif  // STRFMT_STDOUT_BLOCK_H_
