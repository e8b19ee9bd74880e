// The reader proper: a well-formedness check over the whole input, then one
// pass that reads the (now known to be well-formed) text into the target
// value through its Codec. Nothing here recurses on the input's nesting
// beyond the nesting of the target type itself: values that are skipped are
// skipped iteratively.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/base64.h"
#include "json/errors.h"
#include "json/internal/codec.h"
#include "json/internal/scan.h"
#include "json/json.h"
#include "text.h"

namespace json {

std::string UnmarshalTypeError::Error() const {
  std::string out = "json: cannot unmarshal " + Value + " into ";
  if (Struct.empty() && Field.empty()) {
    out += "value";
  } else {
    const std::size_t dot = Field.rfind('.');
    out += Struct;
    out += '.';
    out += dot == std::string::npos ? Field : Field.substr(dot + 1);
  }
  out += " of type ";
  out += Type;
  return out;
}

namespace internal {
namespace {

constexpr bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the magnitude of the well-formed JSON number `tok` (not zero) is
// below one, which tells an underflow from an overflow.
bool BelowOne(std::string_view tok) {
  std::size_t i = tok[0] == '-' ? 1 : 0;
  std::int64_t int_digits = 0;  // significant digits before the point
  std::int64_t frac_zeros = 0;  // zeros after the point before the first other digit
  bool seen_digit = false;
  for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
    if (tok[i] != '0' || int_digits > 0) ++int_digits;
  }
  if (i < tok.size() && tok[i] == '.') {
    for (++i; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
      if (int_digits == 0 && !seen_digit) {
        if (tok[i] == '0') {
          ++frac_zeros;
        } else {
          seen_digit = true;
        }
      }
    }
  }
  std::int64_t exp = 0;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    const bool negative = i < tok.size() && tok[i] == '-';
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) ++i;
    for (; i < tok.size(); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (tok[i] - '0');
    }
    if (negative) exp = -exp;
  }
  const std::int64_t lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
  return lead + exp < 0;
}

// Reads a JSON number as the nearest float or double; false when it is
// beyond the type's range. Numbers too small for the type read as zero.
template <class F>
bool ParseFloat(std::string_view tok, F& out) {
  F v{};
  const auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec == std::errc() && ptr == tok.data() + tok.size()) {
    out = v;
    return true;
  }
  if (ec == std::errc::result_out_of_range && BelowOne(tok)) {
    out = tok[0] == '-' ? -F{0} : F{0};
    return true;
  }
  return false;
}

// The text of a number as quoted in an error, cut to a readable length.
std::string NumberText(std::string_view tok) {
  constexpr std::size_t kMax = 64;
  if (tok.size() <= kMax) return "number " + std::string(tok);
  return "number " + std::string(tok.substr(0, kMax)) + "...";
}

// The members the keys of the last object of one record type selected,
// by key position.
struct KeyOrder {
  static constexpr std::size_t kKeys = 32;
  static constexpr std::uint8_t kNone = 0xff;
  const Codec* codec = nullptr;
  std::uint8_t member[kKeys];
  // The codec of each member in `member`, looked up once.
  const Codec* member_codec[kKeys];
};

// The key orders of the last few record types read.
class KeyOrders {
 public:
  // The key order kept for record type `c`.
  KeyOrder& For(const Codec& c) {
    for (KeyOrder& o : orders_) {
      if (o.codec == &c) return o;
    }
    KeyOrder& o = orders_[next_++ % std::size(orders_)];
    o.codec = &c;
    std::memset(o.member, KeyOrder::kNone, sizeof o.member);
    return o;
  }

 private:
  KeyOrder orders_[4];
  std::size_t next_ = 0;
};

// What a reading works in besides its input and its target. A thread keeps
// one for its next reading (see Decode), so that reading a small payload
// allocates only for the values it makes.
struct Scratch {
  // Storage above this many bytes is given back after a reading.
  static constexpr std::size_t kKept = std::size_t{256} << 10;

  Layout layout;
  ScanStacks stacks;
  std::vector<std::string_view> path;
  std::string text;
  // Codecs live as long as the process, so their key orders stay valid
  // from one reading to the next.
  KeyOrders orders;
  bool busy = false;

  // Empties the storage for the next reading, giving back what is large.
  void Release() {
    const auto drop = [](auto& v) {
      if (v.capacity() * sizeof v[0] > kKept) {
        std::remove_reference_t<decltype(v)>().swap(v);
      } else {
        v.clear();
      }
    };
    drop(layout.array_sizes);
    drop(layout.string_ends);
    drop(stacks.frames);
    drop(stacks.open_arrays);
    drop(path);
    drop(text);
    busy = false;
  }
};

class Decoder {
 public:
  // The longest text a string holds in its own buffer.
  static inline const std::size_t kInPlace = std::string().capacity();

  Decoder(std::string_view s, Scratch& scratch)
      : s_(s),
        layout_(scratch.layout),
        next_string_(layout_.string_ends.data()),
        strings_end_(layout_.strings_known ? next_string_ + layout_.string_ends.size()
                                           : next_string_),
        path_(scratch.path),
        scratch_(scratch.text),
        orders_(scratch.orders) {}

  // Reads the next value into `p`. False when reading must stop at once
  // (the error is then in fatal_).
  bool Value(const Codec& c, void* p);

  reflect::error fatal_;
  reflect::error saved_;

 private:
  void SkipSpace() { pos_ = SkipSpaceFrom(s_, pos_); }
  // Whether the next value, after white space, is a string; passes over
  // the white space.
  bool StringNext() {
    SkipSpace();
    return pos_ < s_.size() && s_[pos_] == '"';
  }
  // Consumes the next byte, which the check has shown to be there.
  char Next() { return pos_ < s_.size() ? s_[pos_++] : '\0'; }
  // Finds the end of the string at pos_ from the layout: the position of
  // its closing quote, and whether its text is the bytes between the quotes.
  // False when the layout does not know it.
  bool KnownStringEnd(std::size_t& end, bool& plain) {
    if (next_string_ == strings_end_) return false;
    const std::uint32_t entry = *next_string_++;
    end = entry & ~Layout::kNeedsUnescape;
    plain = (entry & Layout::kNeedsUnescape) == 0;
    return end < s_.size();
  }
  // Reads the text of the string at pos_ into `out` (replacing it). A
  // string the layout knows to be plain is copied here; others go through
  // UnescapeInto.
  [[gnu::always_inline]] void StringInto(std::string& out) {
    std::size_t end = 0;
    bool plain = false;
    if (KnownStringEnd(end, plain) && plain) {
      const char* begin = s_.data() + pos_ + 1;
      const auto n = static_cast<std::size_t>(s_.data() + end - begin);
      // Most targets are empty: a text that fits the string's own buffer is
      // appended there, a longer one built directly, rather than either
      // going through assign's general path.
      if (out.empty()) {
        if (n <= kInPlace) {
          out.append(begin, n);
        } else {
          out = std::string(begin, n);
        }
      } else {
        out.assign(begin, n);
      }
      pos_ = end + 1;
      return;
    }
    UnescapeInto(out);
  }
  // Reads the unescaped text of the string at pos_ into `out` (replacing
  // it).
  void UnescapeInto(std::string& out);
  void SkipString();
  void SkipValue();
  // The unescaped text of the string at pos_, in the input or in scratch_.
  // A string the layout knows to be plain is taken here, others by
  // ReadOtherString.
  [[gnu::always_inline]] std::string_view ReadString() {
    std::size_t end = 0;
    bool plain = false;
    const bool known = KnownStringEnd(end, plain);
    if (known && plain) {
      const std::size_t begin = pos_ + 1;
      pos_ = end + 1;
      return {s_.data() + begin, end - begin};
    }
    return ReadOtherString(known);
  }
  // ReadString for a string that the layout does not know (`known` false)
  // or knows to need unescaping.
  std::string_view ReadOtherString(bool known);

  bool Hook(const Codec& c, void* p);
  bool Object(const Codec& c, void* p);
  bool Record(const Codec& c, void* p);
  bool Map(const Codec& c, void* p);
  bool Array(const Codec& c, void* p);
  void String(const Codec& c, void* p);
  void Number(const Codec& c, void* p);
  void Literal(const Codec& c, void* p);

  // Records a value of kind `value` that does not fit `c`, unless an
  // earlier problem is already recorded.
  void Mismatch(std::string value, const Codec& c);
  void Save(reflect::error err) {
    if (!saved_) saved_ = std::move(err);
  }
  std::string FieldPath() const;
  // Places an error of the type's own reader, read from the value at
  // `start`, at its member.
  reflect::error InContext(reflect::error err, std::size_t start) const;

  std::string_view s_;
  std::size_t pos_ = 0;
  // What the check found out about the input, and the ordinals of the next
  // array and the next string.
  const Layout& layout_;
  std::size_t next_array_ = 0;
  const std::uint32_t* next_string_;
  const std::uint32_t* strings_end_;
  // The innermost record whose member is being read, and the JSON names of
  // the members being read, from the top.
  const Codec* record_ = nullptr;
  std::vector<std::string_view>& path_;
  std::string& scratch_;
  KeyOrders& orders_;
};

void Decoder::SkipString() {
  std::size_t end = 0;
  bool plain = false;
  if (KnownStringEnd(end, plain)) {
    pos_ = end + 1;
    return;
  }
  std::size_t i = pos_ + 1;
  for (;;) {
    i = FindQuoteOrEscape(s_, i);
    if (i >= s_.size()) {
      pos_ = s_.size();
      return;
    }
    if (s_[i] == '"') {
      pos_ = i + 1;
      return;
    }
    i += 2;  // an escape; its \u digits are plain bytes
  }
}

void Decoder::SkipValue() {
  SkipSpace();
  if (pos_ >= s_.size()) return;
  const char c = s_[pos_];
  if (c == '"') {
    SkipString();
    return;
  }
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    while (pos_ < s_.size()) {
      const char d = s_[pos_];
      if (d == '"') {
        SkipString();
        continue;
      }
      ++pos_;
      if (d == '{' || d == '[') {
        if (d == '[') ++next_array_;
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return;
      }
    }
    return;
  }
  // A number or literal: it ends where white space or the container's
  // punctuation follows.
#if defined(__SSE2__)
  if (pos_ + 16 <= s_.size()) {
    // Its bytes are all above the blank, and the checked text has one of
    // the ends after it: the first byte that is ',', ']', '}' or at most a
    // blank is that end.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + pos_));
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('}')),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank)));
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(ends));
    if (mask != 0) {
      pos_ += static_cast<std::size_t>(std::countr_zero(mask));
      return;
    }
  }
#endif
  static constexpr auto kEnds = [] {
    std::array<bool, 256> t{};
    for (const char e : {',', ']', '}', ' ', '\t', '\n', '\r'})
      t[static_cast<unsigned char>(e)] = true;
    return t;
  }();
  while (pos_ < s_.size() && !kEnds[static_cast<unsigned char>(s_[pos_])])
    ++pos_;
}

std::string_view Decoder::ReadOtherString(bool known) {
  const std::size_t begin = pos_ + 1;
  if (!known) {
    const std::size_t end = FindPlainStop(s_, begin);
    if (end < s_.size() && s_[end] == '"') {
      pos_ = end + 1;
      return s_.substr(begin, end - begin);
    }
  }
  scratch_.clear();
  pos_ = UnescapeString(s_, begin, scratch_);
  return scratch_;
}

void Decoder::UnescapeInto(std::string& out) {
  out.clear();
  pos_ = UnescapeString(s_, pos_ + 1, out);
}

std::string Decoder::FieldPath() const {
  std::string out;
  for (std::string_view name : path_) {
    if (!out.empty()) out += '.';
    out += name;
  }
  return out;
}

void Decoder::Mismatch(std::string value, const Codec& c) {
  if (saved_) return;
  Save(UnmarshalTypeError{std::move(value), c.type_name(), static_cast<std::int64_t>(pos_),
                          record_ != nullptr ? record_->type_name() : std::string(), FieldPath()});
}

reflect::error Decoder::InContext(reflect::error err, std::size_t start) const {
  if (err.type() != reflect::TypeOf<UnmarshalTypeError>()) return err;
  UnmarshalTypeError e = *static_cast<const UnmarshalTypeError*>(err.ref().word);
  e.Offset += static_cast<std::int64_t>(start);
  if (record_ != nullptr) {
    e.Struct = record_->type_name();
    e.Field = FieldPath();
  }
  return e;
}

bool Decoder::Value(const Codec& c, void* p) {
  SkipSpace();
  if (pos_ >= s_.size()) return true;
  if (c.shape == Shape::kHook) return Hook(c, p);
  switch (s_[pos_]) {
    case '{':
      return Object(c, p);
    case '[':
      return Array(c, p);
    case '"':
      String(c, p);
      return true;
    case 't':
    case 'f':
    case 'n':
      Literal(c, p);
      return true;
    default:
      Number(c, p);
      return true;
  }
}

bool Decoder::Hook(const Codec& c, void* p) {
  const std::size_t start = pos_;
  SkipValue();
  reflect::error err = c.unmarshal(p, s_.substr(start, pos_ - start));
  if (!err) return true;
  fatal_ = InContext(std::move(err), start);
  return false;
}

bool Decoder::Object(const Codec& c, void* p) {
  if (c.shape == Shape::kRecord) return Record(c, p);
  if (c.shape == Shape::kMap) return Map(c, p);
  SkipValue();
  Mismatch("object", c);
  return true;
}

// Whether the `n` bytes at `a` and `b` are equal, for sizeof(Word) <= n <=
// 2 * sizeof(Word): the first and the last Word of each, overlapping.
template <class Word>
bool SameEnds(const char* a, const char* b, std::size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
  std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether `name` is exactly `key`; names of 4 to 32 bytes are compared
// without a call.
inline bool SameName(std::string_view name, std::string_view key) {
  const std::size_t n = key.size();
  if (name.size() != n) return false;
  if (n >= 8 && n <= 16) return SameEnds<std::uint64_t>(name.data(), key.data(), n);
  if (n > 16 && n <= 32) {
    // The first and the last 16 bytes, overlapping.
    return SameEnds<std::uint64_t>(name.data(), key.data(), 16) &&
           SameEnds<std::uint64_t>(name.data() + n - 16, key.data() + n - 16, 16);
  }
  if (n >= 4 && n < 8) return SameEnds<std::uint32_t>(name.data(), key.data(), n);
  return std::memcmp(name.data(), key.data(), n) == 0;
}

// The member a key selects: the exact JSON name first, then the first one
// equal under case folding.
const FieldCodec* FindField(std::span<const FieldCodec> fields, std::string_view key) {
  for (const FieldCodec& f : fields) {
    // Length and first byte rule out most names cheaply.
    if (f.json_name.size() == key.size() && (key.empty() || f.json_name[0] == key[0]) &&
        SameName(f.json_name, key)) {
      return &f;
    }
  }
  for (const FieldCodec& f : fields) {
    if (EqualFold(f.json_name, key)) return &f;
  }
  return nullptr;
}

bool Decoder::Record(const Codec& c, void* p) {
  ++pos_;  // '{'
  SkipSpace();
  if (pos_ < s_.size() && s_[pos_] == '}') {
    ++pos_;
    return true;
  }
  // Objects of one type mostly list their keys in one order: the member
  // that the k-th key selected last time is tried first.
  KeyOrder& order = orders_.For(c);
  for (std::size_t k = 0;; ++k) {
    SkipSpace();
    const std::string_view key = ReadString();
    const FieldCodec* f = nullptr;
    const Codec* fc = nullptr;
    if (k < KeyOrder::kKeys) {
      const std::uint8_t guess = order.member[k];
      if (guess < c.fields.size() && SameName(c.fields[guess].json_name, key)) {
        f = &c.fields[guess];
        fc = order.member_codec[k];
      } else {
        f = FindField(c.fields, key);
        order.member[k] =
            f != nullptr ? static_cast<std::uint8_t>(f - c.fields.data()) : KeyOrder::kNone;
        if (f != nullptr) fc = order.member_codec[k] = f->codec();
      }
    } else {
      f = FindField(c.fields, key);
      if (f != nullptr) fc = f->codec();
    }
    SkipSpace();
    Next();  // ':'
    if (f == nullptr) {
      SkipValue();
    } else if (fc->shape == Shape::kString && StringNext()) {
      // A text into a text cannot fail, so the member's place for error
      // texts is not needed; most members of event records are such.
      StringInto(*static_cast<std::string*>(f->get(p)));
    } else {
      const Codec* outer = record_;
      record_ = &c;
      path_.push_back(f->json_name);
      if (!Value(*fc, f->get(p))) return false;
      path_.pop_back();
      record_ = outer;
    }
    SkipSpace();
    if (Next() != ',') return true;  // '}'
  }
}

bool Decoder::Map(const Codec& c, void* p) {
  void* m = c.container(p, true);
  const Codec& elem = *c.elem();
  ++pos_;  // '{'
  SkipSpace();
  if (pos_ < s_.size() && s_[pos_] == '}') {
    ++pos_;
    return true;
  }
  for (;;) {
    SkipSpace();
    std::string key(ReadString());
    SkipSpace();
    Next();  // ':'
    if (!Value(elem, c.slot(m, std::move(key)))) return false;
    SkipSpace();
    if (Next() != ',') return true;  // '}'
  }
}

bool Decoder::Array(const Codec& c, void* p) {
  if (c.shape != Shape::kSequence) {
    SkipValue();
    Mismatch("array", c);
    return true;
  }
  void* seq = c.container(p, true);
  const Codec& elem = *c.elem();
  ++pos_;  // '['
  // Elements are appended one by one, and whenever the next one does not
  // fit the storage grows to max(4, cap + cap/2). Knowing the count, the
  // final capacity of that rule is made at once, sparing the intermediate
  // copies.
  const std::size_t count =
      next_array_ < layout_.array_sizes.size() ? layout_.array_sizes[next_array_] : 0;
  ++next_array_;
  std::size_t cap = c.capacity_of(seq);
  if (count > cap) {
    while (cap < count)
      cap = cap + cap / 2 < 4 ? 4 : cap + cap / 2;
    c.reserve(seq, cap);
  }
  SkipSpace();
  std::size_t i = 0;
  if (pos_ < s_.size() && s_[pos_] == ']') {
    ++pos_;
  } else {
    for (;;) {
      const std::size_t have = c.capacity_of(seq);
      if (i >= have) c.reserve(seq, have + have / 2 < 4 ? 4 : have + have / 2);
      void* e = i < c.size_of(seq) ? c.at(seq, i) : c.append(seq);
      if (!Value(elem, e)) return false;
      ++i;
      SkipSpace();
      if (Next() != ',') break;  // ']'
    }
  }
  if (i < c.size_of(seq)) c.truncate(seq, i);
  return true;
}

void Decoder::String(const Codec& c, void* p) {
  if (c.shape == Shape::kString) {
    StringInto(*static_cast<std::string*>(p));
    return;
  }
  if (c.shape == Shape::kSequence && c.bytes) {
    const std::string_view text = ReadString();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(Base64DecodedLen(text.size()));
    bytes.resize(Base64DecodedLen(text.size()));
    const std::int64_t n = DecodeBase64Into(text, bytes.data());
    if (n < 0) {
      Save(CorruptInputError{-1 - n});
      return;
    }
    bytes.resize(static_cast<std::size_t>(n));
    if (c.nullable) {
      static_cast<std::optional<std::vector<std::uint8_t>>*>(p)->emplace(std::move(bytes));
    } else {
      *static_cast<std::vector<std::uint8_t>*>(p) = std::move(bytes);
    }
    return;
  }
  SkipString();
  Mismatch("string", c);
}

void Decoder::Literal(const Codec& c, void* p) {
  const char first = s_[pos_];
  pos_ += first == 'f' ? 5 : 4;
  if (first == 'n') {
    // Null empties what can be absent and leaves everything else alone.
    if (c.shape == Shape::kSequence || c.shape == Shape::kMap) c.set_nil(p);
    return;
  }
  if (c.shape == Shape::kBool) {
    *static_cast<bool*>(p) = first == 't';
    return;
  }
  Mismatch("bool", c);
}

// Stores an integer known to fit into the `size`-byte integer at `p`.
template <class I>
void Store(void* p, I v, std::size_t size) {
  using I8 = std::conditional_t<std::is_signed_v<I>, std::int8_t, std::uint8_t>;
  using I16 = std::conditional_t<std::is_signed_v<I>, std::int16_t, std::uint16_t>;
  using I32 = std::conditional_t<std::is_signed_v<I>, std::int32_t, std::uint32_t>;
  const auto put = [p](auto x) { std::memcpy(p, &x, sizeof x); };
  switch (size) {
    case 1:
      put(static_cast<I8>(v));
      break;
    case 2:
      put(static_cast<I16>(v));
      break;
    case 4:
      put(static_cast<I32>(v));
      break;
    default:
      put(v);
      break;
  }
}

template <class I>
bool ParseInteger(std::string_view tok, std::size_t size, I& out) {
  I v{};
  const auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec != std::errc() || ptr != tok.data() + tok.size()) return false;
  if (size < sizeof(I)) {
    const int bits = static_cast<int>(size * 8);
    if constexpr (std::is_signed_v<I>) {
      const I limit = I{1} << (bits - 1);
      if (v < -limit || v >= limit) return false;
    } else {
      if (v >> bits != 0) return false;
    }
  }
  out = v;
  return true;
}

void Decoder::Number(const Codec& c, void* p) {
  const std::size_t start = pos_;
  while (pos_ < s_.size() && IsNumberByte(s_[pos_]))
    ++pos_;
  const std::string_view tok = s_.substr(start, pos_ - start);
  switch (c.shape) {
    case Shape::kFloat: {
      bool ok = false;
      if (c.size == sizeof(float)) {
        float f = 0;
        ok = ParseFloat(tok, f);
        if (ok) *static_cast<float*>(p) = f;
      } else {
        double d = 0;
        ok = ParseFloat(tok, d);
        if (ok) *static_cast<double*>(p) = d;
      }
      if (!ok) Mismatch(NumberText(tok), c);
      return;
    }
    case Shape::kInt: {
      std::int64_t v = 0;
      if (ParseInteger(tok, c.size, v)) {
        Store(p, v, c.size);
      } else {
        Mismatch(NumberText(tok), c);
      }
      return;
    }
    case Shape::kUint: {
      std::uint64_t v = 0;
      if (ParseInteger(tok, c.size, v)) {
        Store(p, v, c.size);
      } else {
        Mismatch(NumberText(tok), c);
      }
      return;
    }
    default:
      Mismatch("number", c);
      return;
  }
}

// Reads `text` into `out` as Decode does, working in `scratch`.
reflect::error DecodeIn(Scratch& scratch, std::string_view text, const Codec& codec, void* out) {
  scratch.busy = true;
  struct Done {
    Scratch& s;
    ~Done() { s.Release(); }
  } done{scratch};
  SyntaxError syntax;
  if (!CheckValid(text, kMaxDepth, syntax, &scratch.layout, &scratch.stacks)) return syntax;
  Decoder d(text, scratch);
  if (!d.Value(codec, out)) return std::move(d.fatal_);
  return std::move(d.saved_);
}

}  // namespace

reflect::error Decode(std::string_view text, const Codec& codec, void* out) {
  // The thread's kept scratch, unless a reading of this thread is under
  // way (a type's own reader may read a value of its own): that one reads
  // in scratch of its own.
  thread_local Scratch kept;
  if (!kept.busy) return DecodeIn(kept, text, codec, out);
  Scratch own;
  return DecodeIn(own, text, codec, out);
}

}  // namespace internal
}  // namespace json
