/*
 * Hands out one process-wide mutex, built on first call and shared by every caller.
 */
#include "strfmt/output_lock.h"

namespace strfmt {

std::mutex& StdoutBlockMutex() {
  static std::mutex m;
  return m;
}

}  // namespace strfmt
