/*
 * Checks the writing side of the json library: AppendFloat64 must give text that Unmarshal reads
 * back to the same double, and must refuse non-finite values without touching the output.
 * AppendString must quote and escape strings byte for byte. Each test starts the output with a
 * prefix, so the tests also check that the call appends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/write.h"

namespace {

TEST(JsonWriteTest, NumbersUseTheShortestRoundTripForm) {
  struct Case {
    double x;
    std::string text;
  };
  // Plain decimal is used from 1e-6 up to below 1e21, and exponent form outside that range. For
  // example, 999999999999999868928 keeps its shortest digits padded with zeros, while 1e21 becomes
  // 1e+21.
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {1428537600.5, "1428537600.5"},
      {1428537600, "1428537600"},
      {1510599384.123, "1510599384.123"},
      {-1.5, "-1.5"},
      {0.000001, "0.000001"},
      {-0.000001, "-0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1.23e-12, "1.23e-12"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {999999999999999868928.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-8446744073.709552, "-8446744073.709552"},
      {0.1, "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The "[" is stripped again before parsing back.
    std::string out = "[";
    ASSERT_FALSE(json::AppendFloat64(out, c.x));
    EXPECT_EQ(out, "[" + c.text);
    double back = 0;
    ASSERT_FALSE(json::Unmarshal(out.substr(1), back));
    // Comparing with == checks the digits round-trip, though it cannot tell -0 from 0.
    EXPECT_EQ(back, c.x);
  }
}

TEST(JsonWriteTest, NonFiniteNumbersCannotBeWritten) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out = "kept";
    reflect::error err = json::AppendFloat64(out, x);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "UnsupportedValueError");
    // A refused value leaves the buffer as it was.
    EXPECT_EQ(out, "kept");
  }
}

TEST(JsonWriteTest, StringsAreEscapedByteExactly) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul \0 bell \a esc \x1b del \x7f", 24),
       "\"nul \\u0000 bell \\u0007 esc \\u001b del \x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"slash / stays", R"("slash / stays")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "x";
    json::AppendString(out, c.in);
    EXPECT_EQ(out, "x" + c.want);
  }
}

}  // namespace
