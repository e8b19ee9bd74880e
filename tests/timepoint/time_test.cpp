/*
 * Tests timepoint::Time: building times from Unix seconds and nanoseconds, the default text in UTC
 * and in local zones, calendar fields, arithmetic and order, and TextMemo caching of that text.
 * ZoneTest sets TZ and then reloads the local zone, and TearDown returns to ":UTC" so that no zone
 * carries over into the next test. Times made by Unix are in the local zone; UTC() and Local()
 * change the zone shown but not the instant, so Equal holds across them while == does not. A
 * change to TZ takes effect only at the next ReloadLocalZone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "timepoint/time.h"

namespace {

// Runs a test under the local zone `tz`.
class ZoneTest : public ::testing::Test {
 protected:
  // The reload must follow setenv. Without it the new TZ is not seen, as the last test shows.
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    timepoint::ReloadLocalZone();
  }
  // Restoring UTC here keeps a zone set by one test from changing the texts expected by the next.
  void TearDown() override { UseZone(":UTC"); }
};

using TimeTest = ZoneTest;

struct TextCase {
  std::int64_t sec;
  std::int64_t nsec;
  std::string text;
};

// Every case is built with Unix, so the expected texts are in whatever local zone is set when this
// runs.
void ExpectTexts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timepoint::Unix(c.sec, c.nsec).String(), c.text);
  }
}

// The zero value prints in UTC whichever local zone is set, so it cannot be a local time.
TEST_F(TimeTest, ZeroValueIsYearOneInUtcWhateverTheLocalZone) {
  for (const char* tz : {":UTC", "America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(tz);
    UseZone(tz);
    const timepoint::Time zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(zero.Unix(), -62135596800);
    // Year 1 is about 6.2e19 nanoseconds before 1970, beyond the int64 range, so the nanosecond
    // count wraps.
    EXPECT_EQ(zero.UnixNano(), -6795364578871345152);  // wrapped around
  }
}

TEST_F(TimeTest, DefaultTextInUtc) {
  // ":UTC", "UTC" and an empty TZ must all give the same UTC texts.
  for (const char* tz : {":UTC", "UTC", ""}) {
    SCOPED_TRACE(tz);
    UseZone(tz);
    // Trailing zeros of the fraction are dropped (500000000 prints as ".5"), and a zero fraction
    // prints none. A negative second with a positive fraction, -2 plus 0.5, is 23:59:58.5 of the
    // day before. Years 0, negative years and years past 9999 print without a fixed width.
    ExpectTexts({
        {0, 0, "1970-01-01 00:00:00 +0000 UTC"},
        {1428537600, 500000000, "2015-04-09 00:00:00.5 +0000 UTC"},
        {1428537600, 0, "2015-04-09 00:00:00 +0000 UTC"},
        {1510599384, 122999906, "2017-11-13 18:56:24.122999906 +0000 UTC"},
        {0, 1000, "1970-01-01 00:00:00.000001 +0000 UTC"},
        {0, 100, "1970-01-01 00:00:00.0000001 +0000 UTC"},
        {0, 1, "1970-01-01 00:00:00.000000001 +0000 UTC"},
        {-2, 500000000, "1969-12-31 23:59:58.5 +0000 UTC"},
        {1709294403, 3999948, "2024-03-01 12:00:03.003999948 +0000 UTC"},
        {951782400, 0, "2000-02-29 00:00:00 +0000 UTC"},
        {253402300800, 0, "10000-01-01 00:00:00 +0000 UTC"},
        {-62167219200, 5, "0000-01-01 00:00:00.000000005 +0000 UTC"},
        {-93757996800, 0, "-1002-12-05 00:00:00 +0000 UTC"},
        {-378359596800, 0, "-10020-04-06 00:00:00 +0000 UTC"},
        {170000000000, 0, "7357-01-31 14:13:20 +0000 UTC"},
    });
  }
}

TEST_F(TimeTest, DefaultTextInZonesWithDaylightSaving) {
  UseZone("America/New_York");
  ExpectTexts({
      {1428537600, 500000000, "2015-04-08 20:00:00.5 -0400 EDT"},
      {1510599384, 122999906, "2017-11-13 13:56:24.122999906 -0500 EST"},
      {0, 0, "1969-12-31 19:00:00 -0500 EST"},
      {1711846800, 0, "2024-03-30 21:00:00 -0400 EDT"},
      {-5000000000, 0, "1811-07-23 10:10:38 -0456 LMT"},  // local mean time, seconds cut
      {253402300800, 0, "9999-12-31 19:00:00 -0500 EST"},
  });
  // 1711846799 and 1711846800 are the last second before the offset change and the first after it:
  // 01:59:59 +0100 is followed by 03:00:00 +0200.
  UseZone("Europe/Berlin");
  ExpectTexts({
      {1428537600, 500000000, "2015-04-09 02:00:00.5 +0200 CEST"},
      {1711846799, 0, "2024-03-31 01:59:59 +0100 CET"},  // the last second before the change
      {1711846800, 0, "2024-03-31 03:00:00 +0200 CEST"},
      {-2, 500000000, "1970-01-01 00:59:58.5 +0100 CET"},
      {-5000000000, 0, "1811-07-23 16:00:08 +0053 LMT"},
  });
  UseZone("Asia/Kolkata");
  ExpectTexts({{0, 0, "1970-01-01 05:30:00 +0530 IST"}});
  // The zone's abbreviation is itself numeric, so "+0545" appears twice in the text.
  UseZone("<+0545>-5:45");  // a rule whose zone has a numeric name
  ExpectTexts({{0, 0, "1970-01-01 05:45:00 +0545 +0545"}});
}

TEST_F(TimeTest, UtcAndLocalShowTheSameInstant) {
  UseZone("Europe/Berlin");
  const timepoint::Time t = timepoint::Unix(1428537600, 5);
  EXPECT_TRUE(t.InLocalZone());
  EXPECT_EQ(t.UTC().String(), "2015-04-09 00:00:00.000000005 +0000 UTC");
  EXPECT_EQ(t.UTC().Local().String(), "2015-04-09 02:00:00.000000005 +0200 CEST");
  EXPECT_TRUE(t.UTC().Equal(t));
  // Same instant, different zone: Equal holds, but == tells UTC apart from the local zone.
  EXPECT_FALSE(t.UTC() == t);
  EXPECT_EQ(t.Zone().name, "CEST");
  // The offset is in seconds east of UTC: 7200 is two hours, which prints as +0200.
  EXPECT_EQ(t.Zone().offset, 7200);
  EXPECT_EQ(t.UTC().Zone().name, "UTC");
}

// Unix carries nanoseconds outside [0, 1e9) into the seconds. {-1, -500000000} is -1.5 s, which
// becomes -2 s plus 500000000.
TEST_F(TimeTest, UnixSecondsAndNanosecondsAreNormalised) {
  struct Case {
    std::int64_t sec;
    std::int64_t nsec;
    std::int64_t want_sec;
    int want_nsec;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0},
      {1, 1'500'000'000, 2, 500'000'000},
      {-1, -500'000'000, -2, 500'000'000},
      {0, -1, -1, 999'999'999},
      {5, -3'000'000'000, 2, 0},
      {0, 999'999'999, 0, 999'999'999},
      {10, std::numeric_limits<std::int64_t>::max(), 10 + 9223372036, 854'775'807},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sec) + " " + std::to_string(c.nsec));
    const timepoint::Time t = timepoint::Unix(c.sec, c.nsec);
    EXPECT_EQ(t.Unix(), c.want_sec);
    EXPECT_EQ(t.Nanosecond(), c.want_nsec);
    EXPECT_TRUE(t.Equal(timepoint::Unix(c.want_sec, c.want_nsec)));
  }
  // UnixNano is seconds times 1e9 plus the fraction, and it is negative for times before 1970.
  EXPECT_EQ(timepoint::Unix(1428537600, 500000000).UnixNano(), 1428537600500000000);
  EXPECT_EQ(timepoint::Unix(-1, 0).UnixNano(), -1000000000);
}

// New York is at -0500 on this date, so 12:00:03 UTC reads as 07:00:03 here.
TEST_F(TimeTest, CalendarFieldsFollowTheZone) {
  UseZone("America/New_York");
  const timepoint::Time t = timepoint::Unix(1709294403, 0);  // 2024-03-01 12:00:03 UTC
  EXPECT_EQ(t.CalendarDate().year, 2024);
  EXPECT_EQ(t.CalendarDate().month, 3);
  EXPECT_EQ(t.CalendarDate().day, 1);
  EXPECT_EQ(t.Hour(), 7);
  EXPECT_EQ(t.Minute(), 0);
  EXPECT_EQ(t.Second(), 3);
  EXPECT_EQ(t.Weekday(), 5);                  // Friday
  EXPECT_EQ(timepoint::Time().Weekday(), 1);  // 0001-01-01 was a Monday
  // One second before 1970 in UTC falls in 1969 at hour 23, not at hour -1 of 1970.
  EXPECT_EQ(timepoint::Unix(-1, 0).UTC().CalendarDate().year, 1969);
  EXPECT_EQ(timepoint::Unix(-1, 0).UTC().Hour(), 23);
}

// Add and Sub work in nanoseconds: 100.9 s plus 0.2 s is 101.1 s, and Sub gives the signed
// difference.
TEST_F(TimeTest, ArithmeticAndOrder) {
  const timepoint::Time a = timepoint::Unix(100, 900'000'000);
  const timepoint::Time b = a.Add(200'000'000);
  EXPECT_EQ(b.Unix(), 101);
  EXPECT_EQ(b.Nanosecond(), 100'000'000);
  EXPECT_EQ(b.Sub(a), 200'000'000);
  EXPECT_EQ(a.Sub(b), -200'000'000);
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_FALSE(a.Before(a));
  // 100.9 s minus 1.9 s lands exactly on 99 s with no fraction.
  EXPECT_TRUE(a.Add(-1'900'000'000).Equal(timepoint::Unix(99, 0)));
  // Differences beyond the int64 range are clamped.
  EXPECT_EQ(timepoint::Unix(0, 0).Sub(timepoint::Time()), std::numeric_limits<std::int64_t>::max());
  // The gap between year 1 and 1970 has more nanoseconds than int64 holds, so Sub clamps to the
  // limits in both directions.
  EXPECT_EQ(timepoint::Time().Sub(timepoint::Unix(0, 0)), std::numeric_limits<std::int64_t>::min());
}

// Times in the order a batch might hold them: runs within one second (with
// and without fractions), the same second in UTC and in the local zone, the
// seconds around a change of offset, and far years.
std::vector<timepoint::Time> MemoSequence() {
  // The fractions go out of order, and seconds repeat, so a cached second must be reused or
  // replaced correctly in each case.
  std::vector<timepoint::Time> times;
  for (std::int64_t nsec : {1, 500000000, 0, 999999999, 120000000})
    times.push_back(timepoint::Unix(1428537600, nsec));
  // The same second as the run before it, but in UTC, so a cache keyed only on the second would
  // show the wrong zone.
  times.push_back(timepoint::Unix(1428537600, 7).UTC());
  times.push_back(timepoint::Unix(1428537600, 8));
  // sec % 7 * 1000 varies the fraction, and the final 1711846799 goes back across the offset
  // change after its successor.
  for (std::int64_t sec : {1711846799, 1711846799, 1711846800, 1711846800, 1711846799})
    times.push_back(timepoint::Unix(sec, sec % 7 * 1000));
  times.push_back(timepoint::Unix(-378359596800, 3));
  times.push_back(timepoint::Unix(-378359596800, 0));
  // The zero value and one nanosecond after it reach the far end of the range.
  times.push_back(timepoint::Time());
  times.push_back(timepoint::Time().Add(1));
  return times;
}

// Each expected text is made before any memo exists, so every text under the memo is checked
// against an uncached one.
TEST_F(TimeTest, TextsUnderAMemoAreTheTextsWithout) {
  for (const char* tz : {":UTC", "Europe/Berlin", "America/St_Johns", "<+0545>-5:45"}) {
    SCOPED_TRACE(tz);
    UseZone(tz);
    const std::vector<timepoint::Time> times = MemoSequence();
    std::vector<std::string> want;
    for (const timepoint::Time& t : times)
      want.push_back(t.String());
    // The memo lasts for the rest of this zone's pass and covers both AppendString and String.
    const timepoint::TextMemo memo;
    for (std::size_t i = 0; i < times.size(); ++i) {
      SCOPED_TRACE(want[i]);
      std::string out = "x";
      // AppendString must append after the "x" already there.
      times[i].AppendString(out);
      EXPECT_EQ(out, "x" + want[i]);
      EXPECT_EQ(times[i].String(), want[i]);
    }
  }
}

// A cached local text must not survive a zone reload, nor outlast the memo that held it.
TEST_F(TimeTest, AMemoForgetsItsSecondWhenTheZoneIsReloadedAndWhenItEnds) {
  UseZone("Europe/Berlin");
  const timepoint::Time t = timepoint::Unix(1428537600, 5);
  {
    const timepoint::TextMemo outer;
    EXPECT_EQ(t.String(), "2015-04-09 02:00:00.000000005 +0200 CEST");
    {
      // This inner memo is made and ended at once; the outer memo must keep working after it.
      const timepoint::TextMemo inner;  // defers to the outer one
    }
    UseZone("America/New_York");
    EXPECT_EQ(t.String(), "2015-04-08 20:00:00.000000005 -0400 EDT");
    // Only TZ changes here, so the text stays in New York's zone until the next reload, memo or
    // not.
    setenv("TZ", "Asia/Kolkata", 1);  // seen only at the next reload
    EXPECT_EQ(t.String(), "2015-04-08 20:00:00.000000005 -0400 EDT");
  }
  // The outer memo has ended, and this reload picks up the Kolkata zone set above.
  timepoint::ReloadLocalZone();
  EXPECT_EQ(t.String(), "2015-04-09 05:30:00.000000005 +0530 IST");
}

}  // namespace
