#include "kinesis/records.h"

#include <limits>

#include "json/write.h"

namespace kinesis {
namespace {

// `x` truncated toward zero; values outside the int64 range (and NaN) give
// the int64 minimum, as the machine's conversion does.
std::int64_t TruncateToInt64(double x) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(x >= -kLimit && x < kLimit)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace

reflect::error EpochSeconds::UnmarshalJSON(std::string_view raw) {
  double seconds = 0;
  if (reflect::error err = json::Unmarshal(raw, seconds)) return err;
  const std::int64_t whole = TruncateToInt64(seconds);
  const std::int64_t nanos = TruncateToInt64((seconds - static_cast<double>(whole)) * 1e9);
  static_cast<timepoint::Time&>(*this) = timepoint::Unix(whole, nanos);
  return {};
}

reflect::error EpochSeconds::MarshalJSON(std::string& out) const {
  const double seconds = static_cast<double>(UnixNano()) / 1e9;
  return json::AppendFloat64(out, seconds);
}

reflect::error ReadPayload(std::string_view payload, EventBatch& batch) {
  return json::Unmarshal(payload, batch);
}

}  // namespace kinesis
