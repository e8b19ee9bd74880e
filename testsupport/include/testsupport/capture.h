// Capturing what code writes to standard output.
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

}  // namespace testsupport

#endif  // TESTSUPPORT_CAPTURE_H_
