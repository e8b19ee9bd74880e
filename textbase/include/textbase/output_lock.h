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

}  // namespace textbase

#endif  // TEXTBASE_OUTPUT_LOCK_H_
