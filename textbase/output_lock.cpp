#include "textbase/output_lock.h"

namespace textbase {

std::mutex& StdoutBlockMutex() {
  static std::mutex m;
  return m;
}

}  // namespace textbase
