// BLURT(expr): the labelled dump of an expression that hands its value on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "check.h"

namespace {

using blurttest::CaptureStdout;

TEST(BlurtMacroTest, WritesFileLineAndExpressionThenTheDump) {
  int price = 3;
  std::string out;
  int total = 0;
  int line = 0;
  out = CaptureStdout([&] {
    // clang-format off
    line = __LINE__; total = BLURT(price * 2) + 1;
    // clang-format on
  });
  // BLURT hands on the 6 from price * 2, and the 1 is added outside it, giving 7. The captured
  // text shows 6, the value before the addition.
  EXPECT_EQ(total, 7);
  EXPECT_EQ(out, std::string(__FILE__) + ":" + std::to_string(line) + ": price * 2 = (int) 6\n");
}

TEST(BlurtMacroTest, HandsOnAnLvalueItselfAndMovesAnRvalue) {
  std::vector<int> v = {1, 2};
  std::string out = CaptureStdout([&] {
    // BLURT(v) must yield v itself, so push_back grows v to 3. The dump is taken before the call,
    // which is why it reads len=2.
    BLURT(v).push_back(3);
    std::vector<int> moved = BLURT(std::vector<int>{4});
    EXPECT_EQ(moved.size(), 1u);
  });
  EXPECT_EQ(v.size(), 3u);
  EXPECT_NE(out.find(": v = ([]int) (len=2 cap=2) {\n (int) 1,\n (int) 2\n}\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(": std::vector<int>{4} = ([]int) (len=1 cap=1) {\n (int) 4\n}\n"),
            std::string::npos)
      << out;
}

}  // namespace
