// The texts of the Lambda Runtime API: its address, the headers of an
// invocation, the error documents and the request paths.
#include <charconv>
#include <string>
#include <utility>

#include "hosting/internal/runtime_api.h"
#include "json/write.h"
#include "textbase/utf8.h"

namespace hosting::internal {

// The bracketed form "[::1]:9001" gives host "::1" and port "9001". Otherwise the text is split at
// its last colon, and a host still holding a colon is refused. The port must be 1 to 5 digits with
// a value from 1 to 65535.
std::optional<RuntimeApiAddress> ParseRuntimeApiAddress(std::string_view text) {
  RuntimeApiAddress addr;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    // Refuses a missing ']' and any bracket not followed by ':', so "[::1]" alone fails.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    addr.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    addr.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (addr.host.find(':') != std::string::npos) return std::nullopt;  // v6 needs brackets
  }
  if (addr.host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  addr.port = std::string(port);
  return addr;
}

InvocationContext::Clock::time_point DeadlineFromMillis(std::string_view millis) {
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(millis.data(), millis.data() + millis.size(), ms);
  // Empty, partly numeric or overflowing text gives a value-initialised time point, not an error.
  if (millis.empty() || ec != std::errc() || end != millis.data() + millis.size()) return {};
  // 1500 ms gives 1 s and 500000000 ns; -1500 gives -1 s and -500000000 ns, since both operators
  // truncate toward zero.
  return DeadlineFrom(ms / 1000, (ms % 1000) * 1'000'000);  // it normalises a negative rest
}

Invocation InvocationFrom(NextInvocation next) {
  Invocation invocation;
  invocation.payload = std::move(next.payload);
  invocation.request_id = std::move(next.request_id);
  invocation.trace_id = std::move(next.trace_id);
  invocation.deadline = DeadlineFromMillis(next.deadline_ms);
  invocation.function_arn = std::move(next.function_arn);
  invocation.client_context = std::move(next.client_context);
  return invocation;
}

// "stackTrace" is always written, as an empty array when StackTrace is absent, with each frame as
// one JSON string from FrameText.
std::string ErrorDocument(const ReplyError& err) {
  std::string out = "{\"errorMessage\":";
  json::AppendString(out, err.Message);
  out += ",\"errorType\":";
  json::AppendString(out, err.Type);
  out += ",\"stackTrace\":[";
  if (err.StackTrace) {
    bool first = true;
    for (const ErrorFrame& f : *err.StackTrace) {
      if (!first) out += ',';
      first = false;
      json::AppendString(out, FrameText(f));
    }
  }
  out += "]}";
  return out;
}

// "Unhandled" marks a fault that should end the process. Bytes outside 0x20..0x7E are dropped from
// the type, so "Bad\nType" gives "Handled.BadType".
std::string ErrorTypeHeader(const ReplyError& err) {
  std::string out = err.ShouldExit ? "Unhandled" : "Handled";
  if (err.Type.empty()) return out;
  out += '.';
  for (char c : err.Type) {
    if (c >= 0x20 && c < 0x7F) out += c;
  }
  return out;
}

// Unset or empty means one loop; otherwise the whole text must be digits from 1 to kMaxLoops.
std::optional<int> ParseMaxConcurrency(const char* value) {
  if (value == nullptr || *value == '\0') return 1;
  const std::string_view text(value);
  int loops = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), loops);
  if (ec != std::errc() || end != text.data() + text.size() || loops < 1 || loops > kMaxLoops) {
    return std::nullopt;
  }
  return loops;
}

// Cuts at a character boundary at or before 200 bytes, so no UTF-8 sequence is split, and marks
// any cut with "...".
std::string QuotedRefusal(std::string_view body) {
  constexpr std::size_t kMax = 200;
  std::string out;
  json::AppendString(out, body.substr(0, textbase::CharBoundaryAtOrBefore(body, kMax)));
  if (body.size() > kMax) out += "...";
  return out;
}

// Bytes outside RFC 3986's unreserved set become %XX, so "a/b" becomes "a%2Fb".
std::string EscapePathSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A segment of dots only is a path step when it is one or two long.
  const bool dot_segment = id == "." || id == "..";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || (c == '.' && !dot_segment) || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace hosting::internal
