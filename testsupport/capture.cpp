/*
 * Points descriptor 1 at an anonymous temporary file, runs the body, restores the descriptor, and
 * reads the file back from its start.
 */
#include "testsupport/capture.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace testsupport {

std::string CaptureStdout(const std::function<void()>& body) {
  // Flushing first keeps output buffered before the call from landing in the capture.
  std::cout.flush();
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(tmp), STDOUT_FILENO);
  body();
  // This flush must come before the restore, or the body's buffered output would reach the real
  // stdout.
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
    out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace testsupport
