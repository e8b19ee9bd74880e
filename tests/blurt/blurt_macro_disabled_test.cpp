// BLURT(expr) with BLURT_DISABLED: the expression alone, nothing printed.
#define BLURT_DISABLED
#include <gtest/gtest.h>

#include <string>

#include "blurt/blurt.h"
#include "check.h"

namespace {

TEST(BlurtMacroTest, DisabledIsTheExpressionAlone) {
  int calls = 0;
  int x = 2;
  const std::string out = blurttest::CaptureStdout([&] {
    BLURT(x) = 5;
    calls = BLURT(calls + 1);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(x, 5);
  EXPECT_EQ(calls, 1);
}

}  // namespace
