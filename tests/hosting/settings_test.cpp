// Function settings, deadlines and the standard logger.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/context.h"
#include "hosting/hosting.h"

namespace hosting {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Turns a time point into a plain count of nanoseconds since the epoch, so expectations can be
// int64 values and can be compared with the int64 limits in the saturation test.
std::int64_t NanosSinceEpoch(InvocationContext::Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

// Nanoseconds outside [0, 1e9) must carry into or borrow from the seconds. For example, {100,
// 1500000000} gives 100e9 + 1.5e9 = 101500000000, {100, -1} gives 99999999999, and {-1, 5} gives
// -1e9 + 5 = -999999995.
TEST(DeadlineFrom, NormalisesNanosecondsOutsideOneSecond) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
    std::int64_t want_nanos_since_epoch;
  };
  const Case cases[] = {
      {100, 1500000000, 101500000000},
      {100, -1, 99999999999},
      {100, 0, 100000000000},
      {100, 999999999, 100999999999},
      {100, 1000000000, 101000000000},
      {100, -1000000000, 99000000000},
      {100, -1500000000, 98500000000},
      {0, 0, 0},
      {-1, 5, -999999995},
  };
  for (const Case& c : cases) {
    // Every case runs inside this one test, so SCOPED_TRACE tags a failure with its inputs.
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanos) + " ns");
    EXPECT_EQ(NanosSinceEpoch(DeadlineFrom(c.seconds, c.nanos)), c.want_nanos_since_epoch);
  }
}

// Deadlines at the extremes of both fields: exact up to the clock's range,
// its first or last instant beyond (never a wrapped-around instant, and no
// overflow for the undefined-behaviour sanitizer to find).
TEST(DeadlineFrom, SaturatesAtTheEndsOfTheClocksRange) {
  using TimePoint = InvocationContext::Clock::time_point;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // These assertions pin the clock to int64 nanoseconds, so its first and last instants are
  // exactly kMin and kMax, and the cases below can name them by those constants.
  ASSERT_EQ(NanosSinceEpoch(TimePoint::max()), kMax);
  ASSERT_EQ(NanosSinceEpoch(TimePoint::min()), kMin);
  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
    std::int64_t want_nanos_since_epoch;
  };
  // Near the ends the fields split at 1e9. 9223372036 s plus 854775807 ns is kMax, and so are
  // 9223372037 s minus 145224193 ns and 9223372035 s plus 1854775807 ns. -9223372037 s plus
  // 145224192 ns is kMin. -9223372037 s plus 500000000 ns stays in range and is kept exactly.
  const Case cases[] = {
      {kMax, 0, kMax},
      {kMax, kMax, kMax},
      {kMax, kMin, kMax},
      {kMin, 0, kMin},
      {kMin, kMin, kMin},
      {kMin, kMax, kMin},
      {kMin, 999999999, kMin},
      {0, kMax, kMax},
      {0, kMin, kMin},
      {9223372036, 854775807, kMax},  // the last instant, exactly
      {9223372036, 854775808, kMax},  // one nanosecond beyond
      {9223372037, -145224193, kMax},
      {-9223372037, 145224192, kMin},  // the first instant, exactly
      {-9223372037, 145224191, kMin},  // one nanosecond before
      {-9223372036, -854775808, kMin},
      {9223372035, 1854775807, kMax},
      {-9223372037, 500000000, -9223372036500000000},
      {1700000000, kMax, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanos) + " ns");
    EXPECT_EQ(NanosSinceEpoch(DeadlineFrom(c.seconds, c.nanos)), c.want_nanos_since_epoch);
  }
}

// Sets (or, for nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // The previous value is copied into old_ before setenv or unsetenv runs, because the pointer
  // that getenv returned may not survive those calls.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the value seen at construction, or removes the variable if it was unset then, so one
  // case cannot leak into the next.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Not owned: the caller's name string must outlive this object, as the string literals passed in
  // these tests do.
  const char* name_;
  std::optional<std::string> old_;
};

// Only an optional single sign followed by decimal digits within the int64 range is accepted, and
// leading zeros are fine. Spaces, a bare or doubled sign, fractions, hex and one past either limit
// give 0, as do an absent or empty variable.
TEST(ReadSettings, MemorySizeIsASignedDecimalOrZero) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t want;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"128", 128},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"007", 7},
      {"12x", 0},
      {"x12", 0},
      {" 12", 0},
      {"12 ", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"-+5", 0},
      {"++5", 0},
      {"1.5", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? "\"" + *c.text + "\"" : "absent");
    // Declared inside the loop body, so each case's setting is undone before the next case sets
    // its own.
    ScopedEnv env("AWS_LAMBDA_FUNCTION_MEMORY_SIZE", c.text);
    EXPECT_EQ(ReadSettings().MemoryLimitInMB, c.want);
  }
}

TEST(ReadSettings, TextsComeFromTheirVariablesAndAbsentOnesAreEmpty) {
  ScopedEnv name("AWS_LAMBDA_FUNCTION_NAME", "demo");
  ScopedEnv version("AWS_LAMBDA_FUNCTION_VERSION", "$LATEST");
  ScopedEnv group("AWS_LAMBDA_LOG_GROUP_NAME", "/aws/lambda/demo");
  ScopedEnv stream("AWS_LAMBDA_LOG_STREAM_NAME", std::nullopt);
  ScopedEnv memory("AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "512");
  FunctionSettings s = ReadSettings();
  EXPECT_EQ(s.FunctionName, "demo");
  EXPECT_EQ(s.FunctionVersion, "$LATEST");
  EXPECT_EQ(s.LogGroupName, "/aws/lambda/demo");
  EXPECT_EQ(s.LogStreamName, "");
  EXPECT_EQ(s.MemoryLimitInMB, 512);
}

// Standard error redirected into a packet socket for one scope, so that each
// write arrives as one packet and the number of writes can be seen.
class CapturedStderr {
 public:
  // SOCK_SEQPACKET keeps message boundaries, so each write becomes one packet. The real descriptor
  // 2 is first duplicated into saved_ so the destructor can restore it.
  CapturedStderr() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  // Standard error is restored before the sockets are closed, so descriptor 2 never refers to a
  // closed socket.
  ~CapturedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // The packets written so far, one string each.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char buf[4096];
    for (;;) {
      // MSG_DONTWAIT makes recv return at once on an empty queue, which ends the loop instead of
      // blocking; EINTR is retried. Each packet is expected to fit in buf.
      ssize_t n = ::recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return writes;
      writes.emplace_back(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// The logger's stamp for the local time `t`.
std::string Stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  // The format yields 20 characters, "YYYY/MM/DD HH:MM:SS " with its trailing space, which is the
  // prefix length the logger test cuts off.
  std::size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(text, n);
}

TEST(LogLine, WritesStampMessageAndOneLineFeedInOneWrite) {
  struct Case {
    std::string message;
    std::string want_tail;
  };
  const Case cases[] = {
      {"listen tcp 127.0.0.1:1: bind: permission denied",
       "listen tcp 127.0.0.1:1: bind: permission denied\n"},
      {"ends with a line feed\n", "ends with a line feed\n"},
      {"two\nlines", "two\nlines\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> writes;
    // The stamp must match the second before or the second after the call, which allows the clock
    // to tick over while LogLine runs.
    std::time_t before = std::time(nullptr);
    {
      // Kept in an inner scope so that standard error is restored before any assertion below
      // prints.
      CapturedStderr captured;
      LogLine(c.message);
      writes = captured.Writes();
    }
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_THAT(writes[0], ::testing::MatchesRegex(
                               "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*"));
    const std::string& line = writes[0];
    ASSERT_GE(line.size(), 20U);
    const std::string stamp = line.substr(0, 20);
    EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;
    // A line feed is appended only when the message does not already end with one. Inner line
    // feeds stay, and an empty message yields just a line feed.
    EXPECT_EQ(line.substr(20), c.want_tail);
  }
}

TEST(LogFatalDeathTest, LogsOneLineAndExitsWithStatusOne) {
  // EXPECT_EXIT runs LogFatal in a child process. It requires exit status 1 and standard error
  // holding exactly one stamped line.
  EXPECT_EXIT(LogFatal("accept should not have returned"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
              "accept should not have returned\n$");
}

}  // namespace
}  // namespace hosting
