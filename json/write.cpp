/*
 * Writes JSON output: float64 values as the shortest digits that read back exactly, in exponent or
 * plain notation chosen by magnitude; strings through textbase's escaper; and copies of JSON text
 * with the white space outside strings removed.
 */
#include "json/write.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "json/errors.h"
#include "textbase/json_string.h"

namespace json {

reflect::error AppendFloat64(std::string& out, double x) {
  if (std::isnan(x)) return UnsupportedValueError{"NaN"};
  if (std::isinf(x)) return UnsupportedValueError{x > 0 ? "+Inf" : "-Inf"};
  // The shortest digits that read back as x, as "d.ddde[+-]xx".
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc()) return UnsupportedValueError{"number too long"};
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_pos = sci.find('e');
  const double a = std::fabs(x);
  // Zero and magnitudes from 1e-6 up to below 1e21 take plain notation; the rest keep the exponent
  // form.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out.append(sci.substr(0, e_pos));
    out += 'e';
    out += sci[e_pos + 1];
    // A one-digit exponent loses its leading zero: "e-07" becomes "e-7".
    std::string_view exp = sci.substr(e_pos + 2);
    // Positive exponents here are at least 21, so only negative ones can carry a leading zero.
    if (sci[e_pos + 1] == '-' && exp.size() == 2 && exp[0] == '0') exp.remove_prefix(1);
    out.append(exp);
    return {};
  }
  // Plain notation from the same digits, padded with zeros; the exact
  // decimal expansion would show more digits than the value has.
  std::string_view mantissa = sci.substr(0, e_pos);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp);
  const int n = static_cast<int>(digits.size());
  // Traced with digits "15": exponent 3 gives "1500", exponent 0 gives "1.5", exponent -3 gives
  // "0.0015"; zero prints as "0".
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else if (exp >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return {};
}

void AppendString(std::string& out, std::string_view text) {
  textbase::AppendJsonString(out, text, textbase::InvalidUtf8::kReplace);
}

void AppendCompact(std::string& out, std::string_view text) {
  // The output never grows by more than the input length, so one reservation suffices.
  out.reserve(out.size() + text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // An escaped character is copied together with its backslash, so an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
      inString = c == '"';
    }
  }
}

}  // namespace json
