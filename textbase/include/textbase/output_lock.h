// The lock over the blocks of the process's log output.
#ifndef TEXTBASE_OUTPUT_LOCK_H_
#define TEXTBASE_OUTPUT_LOCK_H_

#include <mutex>

namespace textbase {

// The one lock under which every block of the process's log output is
// written whole: a dump on standard output in any format (its text, or its
// run of JSON objects) and every log line written through it, so that
// blocks written by several threads never interleave. Whoever writes a
// block holds it while writing; a process about to end on purpose takes it
// first and keeps it, so that it never ends in the middle of a block and no
// block starts after. Not recursive: nothing that takes it may be called
// while it is held.
std::mutex& StdoutBlockMutex();

// The record of the process's writes to standard output that failed (a
// full disk, a closed pipe): NoteStdoutWriteError keeps the errno value of
// the first failure; StdoutWriteError gives it, or 0 while every write has
// gone through. The writers of the log output keep going after a failure
// (a dump is never held back for it); a program that runs once, and must
// not say it succeeded when its output was lost, asks at its end. Safe from
// any thread.
void NoteStdoutWriteError(int err) noexcept;
[[nodiscard]] int StdoutWriteError() noexcept;

}  // namespace textbase

#endif  // TEXTBASE_OUTPUT_LOCK_H_
