#include "kinesis/records.h"

#include <charconv>
#include <limits>
#include <system_error>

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

// Reads `raw` when it is exactly a JSON number within the range of double,
// the form every real timestamp has; false for anything else (null, other
// kinds, white space, out-of-range numbers), which the general reader then
// handles with its own errors.
bool ReadPlainNumber(std::string_view raw, double& out) {
  const char* p = raw.data();
  const char* const end = p + raw.size();
  const auto digits = [&p, end] {
    const char* start = p;
    while (p != end && *p >= '0' && *p <= '9')
      ++p;
    return p != start;
  };
  if (p != end && *p == '-') ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
  } else if (!digits()) {
    return false;
  }
  if (p != end && *p == '.') {
    ++p;
    if (!digits()) return false;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!digits()) return false;
  }
  if (p != end) return false;
  const auto [last, ec] = std::from_chars(raw.data(), end, out);
  return ec == std::errc() && last == end;
}

}  // namespace

reflect::error EpochSeconds::UnmarshalJSON(std::string_view raw) {
  double seconds = 0;
  if (!ReadPlainNumber(raw, seconds)) {
    if (reflect::error err = json::Unmarshal(raw, seconds)) return err;
  }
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
