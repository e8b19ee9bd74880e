/*
 * Writes `text` as a quoted JSON string: it copies whole runs up to each byte FindJsonSpecial
 * stops at, escapes such an ASCII byte, copies a well-formed multibyte sequence unchanged, and
 * hands each byte that starts no such sequence to EscapeJsonInvalidByte with `invalid`.
 */
#include "textbase/json_string.h"

#include "textbase/utf8.h"

namespace textbase {

void AppendJsonString(std::string& out, std::string_view text, InvalidUtf8 invalid) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Room for the text and its two quotes; escapes can still make the string grow past it.
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t i = 0;
  char esc[kMaxJsonByteEscape];
  while (i < n) {
    const std::size_t end = FindJsonSpecial(s, i, n);
    out.append(text.data() + i, end - i);
    i = end;
    if (i == n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.append(esc, EscapeJsonAscii(c, esc));
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(s + i, n - i);
    if (len == 0) {
      out.append(esc, EscapeJsonInvalidByte(c, invalid, esc));
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  out += '"';
}

}  // namespace textbase
