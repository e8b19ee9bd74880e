// Capturing what code writes to standard output, or sending it nowhere.
#ifndef TESTSUPPORT_CAPTURE_H_
#define TESTSUPPORT_CAPTURE_H_

#include <functional>
#include <string>

namespace testsupport {

// Runs `body` with descriptor 1 redirected to a temporary file and returns
// what was written there, through the descriptor, C's stdout or std::cout
// (both are flushed before and after). Not for use by several threads at
// once.
[[nodiscard]] std::string CaptureStdout(const std::function<void()>& body);

// Sends descriptor 1 to /dev/null for the life of the object (C's stdout is
// flushed first), then puts it back. Not for use by several threads at once.
class NullStdout {
 public:
  NullStdout();
  ~NullStdout();
  NullStdout(const NullStdout&) = delete;
  NullStdout& operator=(const NullStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_CAPTURE_H_
