// What the printer's tests share: a table of rendered texts and what they
// should be, and the capture of standard output.
#ifndef TESTS_BLURT_CHECK_H_
#define TESTS_BLURT_CHECK_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace blurttest {

// One rendering and the text it should be.
struct Case {
  std::string name;
  std::string got;
  std::string want;
};

// Expects every case's rendering to be its text.
inline void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// What `body` writes to standard output (descriptor 1, C's stdout and
// std::cout).
template <class F>
std::string CaptureStdout(F body) {
  std::cout.flush();
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(tmp), STDOUT_FILENO);
  body();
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

}  // namespace blurttest

#endif  // TESTS_BLURT_CHECK_H_
