// What the printer's tests share: a table of rendered texts and what they
// should be, and the capture of standard output.
#ifndef TESTS_BLURT_CHECK_H_
#define TESTS_BLURT_CHECK_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/capture.h"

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

using testsupport::CaptureStdout;

}  // namespace blurttest

#endif  // TESTS_BLURT_CHECK_H_
