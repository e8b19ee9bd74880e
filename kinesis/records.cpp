#include "kinesis/records.h"

#include <charconv>
#include <cstdint>
#include <iterator>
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
  // The digits of the integer and fraction parts as one integer, while it
  // stays exact in a double.
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  std::uint64_t mantissa = 0;
  int digit_count = 0;  // beyond 19 digits the mantissa may have wrapped
  int fraction_digits = 0;
  const auto digits = [&](bool fraction) {
    const char* start = p;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p)
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    const auto n = static_cast<int>(p - start);
    digit_count += n;
    if (fraction) fraction_digits = n;
    return n != 0;
  };
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
  } else if (!digits(false)) {
    return false;
  }
  if (p != end && *p == '.') {
    ++p;
    if (!digits(true)) return false;
  }
  bool exponent = false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* start = p;
    while (p != end && *p >= '0' && *p <= '9')
      ++p;
    if (p == start) return false;
  }
  if (p != end) return false;
  // An exact integer divided by an exact power of ten is rounded once, so
  // it is the nearest double, as from_chars gives it.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool exact = digit_count <= 19 && mantissa <= kExact;
  if (exact && !exponent && fraction_digits < static_cast<int>(std::size(kPowers))) {
    const double v = static_cast<double>(mantissa) / kPowers[fraction_digits];
    out = negative ? -v : v;
    return true;
  }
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
