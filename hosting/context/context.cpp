// The function settings and the invocation context.
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "hosting/context.h"

namespace hosting {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// An optional sign and decimal digits in the signed 64-bit range; else 0.
std::int64_t parseMemorySize(const std::string& s) {
  std::string_view t = s;
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t[0] == '-') return 0;  // one sign at most
  }
  if (t.empty()) return 0;
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return v;
}

}  // namespace

FunctionSettings ReadSettings() {
  FunctionSettings s;
  s.LogGroupName = env("AWS_LAMBDA_LOG_GROUP_NAME");
  s.LogStreamName = env("AWS_LAMBDA_LOG_STREAM_NAME");
  s.FunctionName = env("AWS_LAMBDA_FUNCTION_NAME");
  s.MemoryLimitInMB = parseMemorySize(env("AWS_LAMBDA_FUNCTION_MEMORY_SIZE"));
  s.FunctionVersion = env("AWS_LAMBDA_FUNCTION_VERSION");
  return s;
}

const FunctionSettings& Settings() {
  static const FunctionSettings settings = ReadSettings();
  return settings;
}

namespace {
// Start-up work of the module: the settings are read before main runs.
[[maybe_unused]] const FunctionSettings& settingsAtStart = Settings();
}  // namespace

bool InvocationContext::Done() const {
  return state_->cancelled_at.load(std::memory_order_acquire) != State::kNever ||
         Clock::now() >= state_->deadline;
}

reflect::error InvocationContext::Err() const {
  const Clock::rep cancelled = state_->cancelled_at.load(std::memory_order_acquire);
  const Clock::rep deadline = state_->deadline.time_since_epoch().count();
  if (cancelled != State::kNever && cancelled < deadline) {
    return reflect::TextError{"context canceled"};
  }
  if (cancelled != State::kNever || Clock::now() >= state_->deadline) {
    return reflect::TextError{"context deadline exceeded"};
  }
  return {};
}

void InvocationContext::Cancel() const {
  Clock::rep expected = State::kNever;
  state_->cancelled_at.compare_exchange_strong(expected, Clock::now().time_since_epoch().count(),
                                               std::memory_order_acq_rel);
}

std::optional<std::string_view> InvocationContext::Value(std::string_view key) const {
  if (key == kTraceIdKey) return std::string_view(state_->trace_id);
  return std::nullopt;
}

namespace {

// The output of a context made without one: nothing is written.
class NoOutput final : public OutputSink {
 public:
  bool DumpsWanted() const override { return false; }
  void WriteDump(const std::function<void(strfmt::Writer&)>&) const override {}
  void WriteLines(std::string_view) const override {}
  std::string LineStamp() const override { return {}; }
};

}  // namespace

const OutputSink& InvocationContext::Output() const {
  static const NoOutput none;
  return state_->output ? *state_->output : none;
}

InvocationContext::Clock::time_point DeadlineFrom(std::int64_t seconds, std::int64_t nanos) {
  using TimePoint = InvocationContext::Clock::time_point;
  constexpr std::int64_t kBillion = 1000000000;
  // Whole seconds and the rest in [0, 1e9): neither step can overflow.
  std::int64_t carry = nanos / kBillion;
  std::int64_t rest = nanos % kBillion;
  if (rest < 0) {
    rest += kBillion;
    carry -= 1;
  }
  // Past the clock's range the deadline is its first or last instant.
  std::int64_t total_seconds;
  std::int64_t total_nanos;
  if (__builtin_add_overflow(seconds, carry, &total_seconds)) {
    return carry > 0 ? TimePoint::max() : TimePoint::min();
  }
  // Before the epoch, the rest counts back from the next second, so that an
  // instant near the clock's first one is not lost to the multiplication.
  if (total_seconds < 0 && rest > 0) {
    total_seconds += 1;
    rest -= kBillion;
  }
  if (__builtin_mul_overflow(total_seconds, kBillion, &total_nanos) ||
      __builtin_add_overflow(total_nanos, rest, &total_nanos)) {
    return total_seconds > 0 ? TimePoint::max() : TimePoint::min();
  }
  return TimePoint(std::chrono::duration_cast<InvocationContext::Clock::duration>(
      std::chrono::nanoseconds(total_nanos)));
}

}  // namespace hosting
