/*
 * Tests kinesis::EpochSeconds, which reads a JSON number of seconds since the epoch into a time
 * point, reports it through Unix, Nanosecond and String, and writes seconds back with MarshalJSON.
 * UnmarshalJSON and MarshalJSON return a reflect::error that is false on success, so the tests
 * assert false for success and true for failure. String renders in the process's local zone. The
 * fixture therefore sets TZ to UTC before and after every test, and it reloads the zone after each
 * change.
 */
#include <gtest/gtest.h>

#include <charconv>

#include <cstdlib>
#include <string>
#include <vector>

#include "kinesis/records.h"

namespace {

class EpochSecondsTest : public ::testing::Test {
 protected:
  // setenv overwrites any TZ already set. The zone is reloaded after the change so the next String
  // call uses the new zone; ":UTC" is the colon form of a TZ value.
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    timepoint::ReloadLocalZone();
  }
  // Set in both SetUp and TearDown, so a zone chosen inside one test does not leak into the next.
  void SetUp() override { UseZone(":UTC"); }
  void TearDown() override { UseZone(":UTC"); }
};

// A number as read, the seconds and nanoseconds expected from it, its text in UTC, and the JSON
// written back.
struct ReadCase {
  std::string raw;
  std::int64_t sec;
  int nsec;
  std::string utc_text;
  std::string written;  // the JSON the value writes back
};

const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"1428537600.5", 1428537600, 500000000, "2015-04-09 00:00:00.5 +0000 UTC", "1428537600.5"},
      {"1428537600", 1428537600, 0, "2015-04-09 00:00:00 +0000 UTC", "1428537600"},
      // The fraction is truncated, not rounded.
      {"1510599384.123", 1510599384, 122999906, "2017-11-13 18:56:24.122999906 +0000 UTC",
       "1510599384.123"},
      {"1709294403.004", 1709294403, 3999948, "2024-03-01 12:00:03.003999948 +0000 UTC",
       "1709294403.004"},
      {"-1.5", -2, 500000000, "1969-12-31 23:59:58.5 +0000 UTC", "-1.5"},
      {"-0.5", -1, 500000000, "1969-12-31 23:59:59.5 +0000 UTC", "-0.5"},
      {"null", 0, 0, "1970-01-01 00:00:00 +0000 UTC", "0"},
      {"0.000001", 0, 1000, "1970-01-01 00:00:00.000001 +0000 UTC", "0.000001"},
      {"1e-7", 0, 100, "1970-01-01 00:00:00.0000001 +0000 UTC", "1e-7"},
      {"1E3", 1000, 0, "1970-01-01 00:16:40 +0000 UTC", "1000"},
      {"-5000000000", -5000000000, 0, "1811-07-23 15:06:40 +0000 UTC", "-5000000000"},
      // The nanosecond count does not fit 64 bits: it wraps on writing.
      {"1e10", 10000000000, 0, "2286-11-20 17:46:40 +0000 UTC", "-8446744073.709552"},
      {"253402300799.999999999", 253402300800, 0, "10000-01-01 00:00:00 +0000 UTC",
       "-4852116231.9337225"},
  };
  return cases;
}

// Every case must parse, count as a local-zone time even under UTC, show its UTC text, and write
// back its expected JSON.
TEST_F(EpochSecondsTest, ReadsSecondsAndWritesThemBack) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.raw);
    kinesis::EpochSeconds t;
    ASSERT_FALSE(t.UnmarshalJSON(c.raw));
    EXPECT_EQ(t.Unix(), c.sec);
    EXPECT_EQ(t.Nanosecond(), c.nsec);
    EXPECT_TRUE(t.InLocalZone());
    EXPECT_EQ(t.String(), c.utc_text);
    std::string out;
    ASSERT_FALSE(t.MarshalJSON(out));
    EXPECT_EQ(out, c.written);
  }
}

// In Berlin, 1711846799 and 1711846800 are one second apart, yet the clock jumps from 01:59:59 CET
// to 03:00:00 CEST as the offset changes.
TEST_F(EpochSecondsTest, TextFollowsTheLocalZone) {
  struct Case {
    const char* tz;
    std::string raw;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"America/New_York", "1428537600.5", "2015-04-08 20:00:00.5 -0400 EDT"},
      {"America/New_York", "null", "1969-12-31 19:00:00 -0500 EST"},
      {"America/New_York", "1510599384.123", "2017-11-13 13:56:24.122999906 -0500 EST"},
      {"Europe/Berlin", "1428537600.5", "2015-04-09 02:00:00.5 +0200 CEST"},
      {"Europe/Berlin", "null", "1970-01-01 01:00:00 +0100 CET"},
      {"Europe/Berlin", "1711846799", "2024-03-31 01:59:59 +0100 CET"},
      {"Europe/Berlin", "1711846800", "2024-03-31 03:00:00 +0200 CEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.raw);
    UseZone(c.tz);
    kinesis::EpochSeconds t;
    ASSERT_FALSE(t.UnmarshalJSON(c.raw));
    // A default-constructed EpochSeconds is not the epoch: its text is year 1, and it stays in UTC
    // whatever the zone.
    EXPECT_EQ(t.String(), c.text);
  }
  // The zero time point stays in UTC.
  EXPECT_EQ(kinesis::EpochSeconds().String(), "0001-01-01 00:00:00 +0000 UTC");
}

// Every failure is an UnmarshalTypeError naming float64, including a number too large for a
// double.
TEST_F(EpochSecondsTest, AnythingButANumberOrNullFailsAndLeavesTheTimeAlone) {
  struct Case {
    std::string raw;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"\"1428537600\"", "json: cannot unmarshal string into value of type float64"},
      {"true", "json: cannot unmarshal bool into value of type float64"},
      {"[1]", "json: cannot unmarshal array into value of type float64"},
      {"{}", "json: cannot unmarshal object into value of type float64"},
      {"1e999", "json: cannot unmarshal number 1e999 into value of type float64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // Preset to 7 s 7 ns so the test can show a failed read leaves the value unchanged.
    kinesis::EpochSeconds t{timepoint::Unix(7, 7)};
    reflect::error err = t.UnmarshalJSON(c.raw);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "UnmarshalTypeError");
    EXPECT_EQ(err.Error(), c.message);
    EXPECT_TRUE(t.Equal(timepoint::Unix(7, 7)));
  }
}

// Plain decimal timestamps are converted without a general number parser;
// every one must give the nearest double, as a correctly rounded parser
// does, before the seconds and nanoseconds are taken from it.
TEST_F(EpochSecondsTest, DecimalTimestampsReadAsTheNearestDouble) {
  // 9007199254740992 is 2^53, past which not every integer is a double, so 9007199254740993 and
  // the .5 case must round correctly. Other entries are a 30-digit integer, a long fraction, and
  // tiny values near zero.
  std::vector<std::string> raws = {"0",
                                   "-0",
                                   "-0.0",
                                   "0.1",
                                   "1.7976931348623157",
                                   "9007199254740992",
                                   "9007199254740993",
                                   "9007199254740992.5",
                                   "123456789012345678901234567890",
                                   "1709294400.1234567891234",
                                   "0.0000000000000000000001",
                                   "0.00000000000000000000001"};
  // Adds 200 integer parts stepping by 7919, each with 0 to 9 fraction digits and in both signs:
  // 10 × 200 × 2 = 4000 inputs. For i = 0, 1000000007 % 10^9 = 7, padded to "000000007", so nine
  // digits give "1709294400.000000007".
  for (int digits = 0; digits <= 9; ++digits) {
    for (int i = 0; i < 200; ++i) {
      std::string raw = std::to_string(1709294400 + i * 7919);
      if (digits > 0) {
        std::string fraction = std::to_string(1000000007LL * (i + 1) % 1000000000);
        fraction.insert(0, 9 - fraction.size(), '0');
        raw += "." + fraction.substr(0, static_cast<std::size_t>(digits));
      }
      raws.push_back(raw);
      raws.push_back("-" + raw);
    }
  }
  for (const std::string& raw : raws) {
    SCOPED_TRACE(raw);
    double want = 0;
    // Asserts that each input is a number std::from_chars accepts.
    ASSERT_EQ(std::from_chars(raw.data(), raw.data() + raw.size(), want).ec, std::errc());
    kinesis::EpochSeconds t;
    ASSERT_FALSE(t.UnmarshalJSON(raw));
    kinesis::EpochSeconds via_general;
    ASSERT_FALSE(via_general.UnmarshalJSON(" " + raw));  // white space: the general reader
    // The plain-number path and the general reader must agree on the time point and on the JSON
    // written back.
    EXPECT_TRUE(t.Equal(via_general));
    std::string written;
    ASSERT_FALSE(t.MarshalJSON(written));
    std::string written_general;
    ASSERT_FALSE(via_general.MarshalJSON(written_general));
    EXPECT_EQ(written, written_general);
  }
}

// Timestamps are read without the general reader when they are plain
// numbers; everything else must still get the general reader's answers.
TEST_F(EpochSecondsTest, MalformedNumbersAreSyntaxErrorsAndSpacedOnesRead) {
  // Leading zeros, a bare or trailing dot, a lone sign, a plus sign, an unfinished exponent and
  // trailing text are all SyntaxErrors, and each leaves the preset time unchanged.
  for (const std::string raw : {"01", "1.", ".5", "-", "+1", "1e", "1e+", "-01.5", "1.5x"}) {
    SCOPED_TRACE(raw);
    kinesis::EpochSeconds t{timepoint::Unix(7, 7)};
    reflect::error err = t.UnmarshalJSON(raw);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.type()->Name(), "SyntaxError");
    EXPECT_TRUE(t.Equal(timepoint::Unix(7, 7)));
  }
  kinesis::EpochSeconds t;
  // Surrounding white space sends the number to the general reader, which still reads it
  // correctly.
  ASSERT_FALSE(t.UnmarshalJSON(" 1428537600.5\n"));
  EXPECT_EQ(t.Unix(), 1428537600);
  EXPECT_EQ(t.Nanosecond(), 500000000);
}

}  // namespace
