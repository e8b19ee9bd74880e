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

InvocationContext::Clock::time_point DeadlineFrom(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::int64_t kBillion = 1000000000;
  if (nanos < 0 || nanos >= kBillion) {
    std::int64_t q = nanos / kBillion;
    seconds += q;
    nanos -= q * kBillion;
    if (nanos < 0) {
      nanos += kBillion;
      seconds -= 1;
    }
  }
  using namespace std::chrono;
  return InvocationContext::Clock::time_point(
      duration_cast<InvocationContext::Clock::duration>(seconds * 1s + nanoseconds(nanos)));
}

}  // namespace hosting
