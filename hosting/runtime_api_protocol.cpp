// The texts of the Lambda Runtime API: its address, the headers of an
// invocation, the error documents and the request paths.
#include <charconv>
#include <string>
#include <utility>

#include "hosting/internal/runtime_api.h"

namespace hosting::internal {

std::optional<RuntimeApiAddress> ParseRuntimeApiAddress(std::string_view text) {
  RuntimeApiAddress addr;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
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

WireTime DeadlineFromMillis(std::string_view millis) {
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(millis.data(), millis.data() + millis.size(), ms);
  if (millis.empty() || ec != std::errc() || end != millis.data() + millis.size()) return {};
  WireTime t;
  t.Seconds = ms / 1000;
  t.Nanos = (ms % 1000) * 1'000'000;  // the deadline normalises a negative rest
  return t;
}

InvokeArgs InvokeArgsFrom(NextInvocation next) {
  InvokeArgs args;
  args.Payload = std::move(next.payload);
  args.RequestId = std::move(next.request_id);
  args.XAmznTraceId = std::move(next.trace_id);
  args.Deadline = DeadlineFromMillis(next.deadline_ms);
  args.InvokedFunctionArn = std::move(next.function_arn);
  args.ClientContext.assign(next.client_context.begin(), next.client_context.end());
  return args;
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else if (std::size_t n = utf8Length(text); n > 0) {
          out.append(text.substr(0, n));
          text.remove_prefix(n);
          continue;
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        }
    }
    text.remove_prefix(1);
  }
  out += '"';
}

std::string ErrorDocument(const ReplyError& err) {
  std::string out = "{\"errorMessage\":";
  AppendJsonString(out, err.Message);
  out += ",\"errorType\":";
  AppendJsonString(out, err.Type);
  out += ",\"stackTrace\":[";
  if (err.StackTrace) {
    bool first = true;
    for (const ErrorFrame& f : *err.StackTrace) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, f.Path + ":" + std::to_string(f.Line) + " " + f.Label);
    }
  }
  out += "]}";
  return out;
}

std::string ErrorTypeHeader(const ReplyError& err) {
  std::string out = err.ShouldExit ? "Unhandled" : "Handled";
  if (err.Type.empty()) return out;
  out += '.';
  for (char c : err.Type) {
    if (c >= 0x20 && c < 0x7F) out += c;
  }
  return out;
}

std::string EscapePathSegment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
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
