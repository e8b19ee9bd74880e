#include "json/internal/scan.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text.h"
#include "textbase/cpu.h"

namespace json::internal {
namespace {

// A byte as it reads in an error message: 'x', '\n', '\x01', '\xff'.
std::string QuoteByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  switch (c) {
    case '\'':
      return "'\\''";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    default:
      break;
  }
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("'\\x") + kHex[b >> 4] + kHex[b & 15] + "'";
}

#if defined(TEXTBASE_X86_DISPATCH)

// FindStringStopOrNonAscii with AVX2, 64 bytes a step: a byte is passed over
// when it is above 0x1F as a signed byte (plain ASCII from the blank up) and
// is neither '"' nor '\\'.
__attribute__((target("avx2"))) std::size_t FindStringStopOrNonAsciiAvx2(std::string_view s,
                                                                         std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i escape = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1F);
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i pass_a = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(a, quote), _mm256_cmpeq_epi8(a, escape)),
        _mm256_cmpgt_epi8(a, control));
    const __m256i pass_b = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(b, quote), _mm256_cmpeq_epi8(b, escape)),
        _mm256_cmpgt_epi8(b, control));
    const auto stops = static_cast<std::uint32_t>(~_mm256_movemask_epi8(pass_a));
    if (stops != 0) return i + static_cast<std::size_t>(std::countr_zero(stops));
    const auto stops_b = static_cast<std::uint32_t>(~_mm256_movemask_epi8(pass_b));
    if (stops_b != 0) return i + 32 + static_cast<std::size_t>(std::countr_zero(stops_b));
  }
  return FindStringStopOrNonAscii(s, i);
}
#endif

// Position of the first '"', '\\', control or non-ASCII byte at or after
// `i`, or s.size(): long runs go through AVX2 where the processor has it.
std::size_t FindPlainStringStop(std::string_view s, std::size_t i) {
#if defined(TEXTBASE_X86_DISPATCH)
  if (textbase::HasAvx2()) return FindStringStopOrNonAsciiAvx2(s, i);
#endif
  return FindStringStopOrNonAscii(s, i);
}

class Scanner {
 public:
  Scanner(std::string_view s, std::size_t max_depth, SyntaxError& err, Layout* layout,
          ScanStacks& stacks)
      : s_(s),
        max_depth_(max_depth),
        err_(err),
        stack_(stacks.frames),
        array_sizes_(layout != nullptr ? &layout->array_sizes : nullptr),
        open_arrays_(stacks.open_arrays),
        string_ends_(layout != nullptr && s.size() < Layout::kNeedsUnescape ? &layout->string_ends
                                                                            : nullptr) {
    stack_.clear();
    open_arrays_.clear();
    if (layout != nullptr) layout->strings_known = string_ends_ != nullptr;
  }

  bool Run() { return string_ends_ != nullptr ? RunWith<true>() : RunWith<false>(); }

 private:
  using Frame = ScanStacks::Frame;

  bool AtEnd() const { return pos_ >= s_.size(); }
  void SkipSpace() { pos_ = SkipSpaceFrom(s_, pos_); }
  // Records "unexpected end of JSON input".
  bool Eof() {
    err_ = SyntaxError{"unexpected end of JSON input", static_cast<std::int64_t>(s_.size())};
    return false;
  }
  // Records that the byte at pos_ is not allowed where it stands.
  bool Bad(std::string_view context) {
    err_ = SyntaxError{"invalid character " + QuoteByte(s_[pos_]) + " " + std::string(context),
                       static_cast<std::int64_t>(pos_ + 1)};
    return false;
  }

  // Reads the string at pos_: plain strings that end within 64 bytes here,
  // 32 bytes a step, the others through String.
  template <bool kKeepEnds>
  [[gnu::always_inline]] bool ShortString() {
#if defined(__SSE2__)
    const std::size_t begin = pos_ + 1;
    if constexpr (kKeepEnds) {
      // A byte is passed over when it is above 0x1F as a signed byte (plain
      // ASCII from the blank up) and is neither '"' nor '\\'.
      const auto passes = [](const char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                               _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)))));
      };
      std::size_t plain = 0;  // bytes known to be plain text
      for (; plain < 64 && begin + plain + 32 <= s_.size(); plain += 32) {
        const char* p = s_.data() + begin + plain;
        // The second 16 bytes are looked at only when the first pass: most
        // keys and short texts end within them.
        std::uint32_t mask = passes(p) ^ 0xFFFFu;
        if (mask == 0) mask = (passes(p + 16) ^ 0xFFFFu) << 16;
        if (mask == 0) continue;
        const std::size_t end = begin + plain + static_cast<std::size_t>(std::countr_zero(mask));
        if (s_[end] != '"') break;
        string_ends_->push_back(static_cast<std::uint32_t>(end));
        pos_ = end + 1;
        return true;
      }
      return String(plain);
    }
#endif
    return String();
  }
  // Reads the string at pos_ whose first `plain_bytes` bytes are known to
  // be plain ASCII text.
  bool String(std::size_t plain_bytes = 0);
  template <bool kKeepEnds>
  bool RunWith();
  bool Number();
  bool Literal(std::string_view word);

  std::string_view s_;
  std::size_t max_depth_;
  SyntaxError& err_;
  std::size_t pos_ = 0;
  std::vector<Frame>& stack_;
  // Element counts of the arrays seen so far, and the indices there of the
  // arrays that are open.
  std::vector<std::uint32_t>* array_sizes_;
  std::vector<std::size_t>& open_arrays_;
  // Where the strings end.
  std::vector<std::uint32_t>* string_ends_;

  void OpenArray(bool empty) {
    if (array_sizes_ == nullptr) return;
    array_sizes_->push_back(empty ? 0 : 1);
    if (!empty) open_arrays_.push_back(array_sizes_->size() - 1);
  }
  void NextElement() {
    if (array_sizes_ == nullptr) return;
    std::uint32_t& n = (*array_sizes_)[open_arrays_.back()];
    if (n != UINT32_MAX) ++n;
  }
  void CloseArray() {
    if (array_sizes_ != nullptr) open_arrays_.pop_back();
  }
};

bool Scanner::String(std::size_t plain_bytes) {
  pos_ += 1 + plain_bytes;  // the opening quote
  // Whether the text is the bytes between the quotes, unchanged.
  bool plain = true;
  for (;;) {
    pos_ =
        plain && string_ends_ != nullptr ? FindPlainStringStop(s_, pos_) : FindStringStop(s_, pos_);
    if (AtEnd()) return Eof();
    const char c = s_[pos_];
    if (c == '"') {
      if (string_ends_ != nullptr) {
        string_ends_->push_back(static_cast<std::uint32_t>(pos_) |
                                (plain ? 0 : Layout::kNeedsUnescape));
      }
      ++pos_;
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      ++pos_;
      continue;
    }
    if (c != '\\') return Bad("in string literal");
    plain = false;
    ++pos_;
    if (AtEnd()) return Eof();
    switch (s_[pos_]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        break;
      case 'u':
        ++pos_;
        for (int k = 0; k < 4; ++k, ++pos_) {
          if (AtEnd()) return Eof();
          const char h = s_[pos_];
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
            return Bad("in \\u hexadecimal character escape");
          }
        }
        break;
      default:
        return Bad("in string escape code");
    }
  }
}

bool Scanner::Number() {
  const auto digit = [this] { return !AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
  const auto digits = [&] {
    const char* p = s_.data();
    std::size_t i = pos_;
    while (i < s_.size() && static_cast<unsigned char>(p[i] - '0') < 10)
      ++i;
    pos_ = i;
  };
  if (s_[pos_] == '-') {
    ++pos_;
    if (AtEnd()) return Eof();
    if (!digit()) return Bad("in numeric literal");
  }
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (!AtEnd() && s_[pos_] == '.') {
    ++pos_;
    if (AtEnd()) return Eof();
    if (!digit()) return Bad("after decimal point in numeric literal");
    digits();
  }
  if (!AtEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (!AtEnd() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (AtEnd()) return Eof();
    if (!digit()) return Bad("in exponent of numeric literal");
    digits();
  }
  return true;
}

bool Scanner::Literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
    if (AtEnd()) return Eof();
    if (s_[pos_] != word[k]) {
      return Bad("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
    }
  }
  return true;
}

// Run, with kKeepEnds telling whether string ends are kept (the reader's
// check), so that the test is made once.
template <bool kKeepEnds>
bool Scanner::RunWith() {
  // Each pass of the outer loop reads one value; the inner loop then closes
  // containers and finds where the next value starts.
  for (;;) {
    SkipSpace();
    if (AtEnd()) return Eof();
    bool ok = true;
    switch (s_[pos_]) {
      case '{':
      case '[': {
        const bool object = s_[pos_] == '{';
        if (stack_.size() >= max_depth_) {
          err_ = SyntaxError{
              "exceeded max depth of " + std::to_string(max_depth_) + " nested arrays and objects",
              static_cast<std::int64_t>(pos_ + 1)};
          return false;
        }
        stack_.push_back(object ? Frame::kObject : Frame::kArray);
        ++pos_;
        SkipSpace();
        if (AtEnd()) return Eof();
        if (s_[pos_] == (object ? '}' : ']')) {
          stack_.pop_back();
          if (!object) OpenArray(true);
          ++pos_;
          break;
        }
        if (!object) {
          OpenArray(false);
          continue;  // the first element
        }
        if (s_[pos_] != '"') return Bad("looking for beginning of object key string");
        if (!ShortString<kKeepEnds>()) return false;
        SkipSpace();
        if (AtEnd()) return Eof();
        if (s_[pos_] != ':') return Bad("after object key");
        ++pos_;
        continue;  // the first member's value
      }
      case '"':
        ok = ShortString<kKeepEnds>();
        break;
      case 't':
        ok = Literal("true");
        break;
      case 'f':
        ok = Literal("false");
        break;
      case 'n':
        ok = Literal("null");
        break;
      default:
        if (s_[pos_] != '-' && (s_[pos_] < '0' || s_[pos_] > '9')) {
          return Bad("looking for beginning of value");
        }
        ok = Number();
        break;
    }
    if (!ok) return false;
    // After a complete value.
    for (;;) {
      SkipSpace();
      if (stack_.empty()) {
        if (!AtEnd()) return Bad("after top-level value");
        return true;
      }
      if (AtEnd()) return Eof();
      const char c = s_[pos_];
      if (stack_.back() == Frame::kArray) {
        if (c == ',') {
          ++pos_;
          NextElement();
          break;  // the next element
        }
        if (c != ']') return Bad("after array element");
        stack_.pop_back();
        CloseArray();
        ++pos_;
        continue;
      }
      if (c == '}') {
        stack_.pop_back();
        ++pos_;
        continue;
      }
      if (c != ',') return Bad("after object key:value pair");
      ++pos_;
      SkipSpace();
      if (AtEnd()) return Eof();
      if (s_[pos_] != '"') return Bad("looking for beginning of object key string");
      if (!ShortString<kKeepEnds>()) return false;
      SkipSpace();
      if (AtEnd()) return Eof();
      if (s_[pos_] != ':') return Bad("after object key");
      ++pos_;
      break;  // the member's value
    }
  }
}

}  // namespace

bool CheckValid(std::string_view s, std::size_t max_depth, SyntaxError& err, Layout* layout,
                ScanStacks* stacks) {
  if (layout != nullptr) {
    layout->array_sizes.clear();
    layout->string_ends.clear();
    // Room for a string per 16 bytes, which event payloads stay below, so
    // the list is not copied while it grows.
    layout->string_ends.reserve(s.size() / 16);
  }
  if (stacks != nullptr) return Scanner(s, max_depth, err, layout, *stacks).Run();
  ScanStacks own;
  return Scanner(s, max_depth, err, layout, own).Run();
}

}  // namespace json::internal
