#include "kinesis/records.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

namespace {

// The first character of a JSON text that is not white space; 0 for none.
char FirstToken(std::string_view text) {
  const std::size_t at = text.find_first_not_of(" \t\r\n");
  return at == std::string_view::npos ? '\0' : text[at];
}

// `text` without the white space between its JSON tokens, so that it
// reads as one line.
std::string WithoutSpaceBetweenTokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    out += c;
  }
  return out;
}

// Reads the field named `name` from its JSON text, when it has one, into
// `out`; on a mismatch resets `out` and appends `name` to `bad`.
template <class T>
void ReadField(const RawValue& raw, std::string_view name, T& out, std::vector<std::string>& bad) {
  if (!raw.Text) return;
  if (json::Unmarshal(*raw.Text, out)) {
    out = T{};
    bad.emplace_back(name);
  }
}

}  // namespace

reflect::error RawValue::UnmarshalJSON(std::string_view raw) {
  if (raw == "null") {
    Text.reset();
  } else {
    Text.emplace(raw);
  }
  return {};
}

bool reading::EventBatch::Windowed() const {
  return Window.Text && FirstToken(*Window.Text) == '{';
}

EventBatch TakeBatch(reading::EventBatch& event) {
  return EventBatch{std::move(event.Records)};
}

WindowedEventBatch TakeWindowedBatch(reading::EventBatch& event, std::vector<std::string>& bad) {
  WindowedEventBatch batch;
  batch.Records = std::move(event.Records);
  ReadField(event.Window, "window", batch.Window, bad);
  if (event.State.Text) {
    if (FirstToken(*event.State.Text) != '{') bad.emplace_back("state");
    batch.State = reflect::Any(WindowState{WithoutSpaceBetweenTokens(*event.State.Text)});
  }
  ReadField(event.ShardID, "shardId", batch.ShardID, bad);
  ReadField(event.EventSourceArn, "eventSourceARN", batch.EventSourceArn, bad);
  ReadField(event.IsFinalInvokeForWindow, "isFinalInvokeForWindow", batch.IsFinalInvokeForWindow,
            bad);
  ReadField(event.IsWindowTerminatedEarly, "isWindowTerminatedEarly", batch.IsWindowTerminatedEarly,
            bad);
  return batch;
}

std::string WindowReply(const reading::EventBatch& event) {
  const bool object = event.State.Text && FirstToken(*event.State.Text) == '{';
  const std::string_view state = object ? std::string_view(*event.State.Text) : "{}";
  std::string reply;
  reply.reserve(state.size() + 40);
  reply += R"({"state":)";
  reply += state;
  reply += R"(,"batchItemFailures":[]})";
  return reply;
}

reflect::error ReadPayload(std::string_view payload, EventBatch& batch) {
  return json::Unmarshal(payload, batch);
}

}  // namespace kinesis
