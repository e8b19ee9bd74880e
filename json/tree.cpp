// Reading any JSON text into a tree of typed values.
#include "json/tree.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>

#include "json/errors.h"
#include "json/internal/scan.h"
#include "text.h"

namespace json {

std::pair<Members::iterator, Members::iterator> Members::equal_range(const std::string& key) {
  // A key of this object's own is found where it is: the printer looks
  // every member up by its own key.
  const auto* own = reinterpret_cast<const value_type*>(&key);
  const std::less<const value_type*> before;
  if (!members_.empty() && !before(own, members_.data()) &&
      before(own, members_.data() + members_.size()) && &own->first == &key) {
    const iterator at = members_.begin() + (own - members_.data());
    return {at, at + 1};
  }
  for (iterator it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) return {it, it + 1};
  }
  return {members_.end(), members_.end()};
}

namespace {

// Builds the tree of a text that the scan found well-formed.
class treeReader {
 public:
  explicit treeReader(std::string_view s) : s_(s) {}

  // The value at the reading position; false when it nests too deep.
  bool value(reflect::Any& out, std::size_t depth) {
    skipSpace();
    switch (s_[i_]) {
      case '{': {
        if (depth == kMaxTreeDepth) return false;
        Object object;
        ++i_;
        skipSpace();
        if (s_[i_] == '}') {
          ++i_;
          out = std::move(object);
          return true;
        }
        for (;;) {
          skipSpace();
          std::string key;
          i_ = internal::UnescapeString(s_, i_ + 1, key);
          skipSpace();
          ++i_;  // ':'
          reflect::Any member;
          if (!value(member, depth + 1)) return false;
          object.insert({std::move(key), std::move(member)});
          skipSpace();
          if (s_[i_++] == '}') break;
        }
        out = std::move(object);
        return true;
      }
      case '[': {
        if (depth == kMaxTreeDepth) return false;
        Array array;
        ++i_;
        skipSpace();
        if (s_[i_] == ']') {
          ++i_;
          out = std::move(array);
          return true;
        }
        for (;;) {
          if (!value(array.emplace_back(), depth + 1)) return false;
          skipSpace();
          if (s_[i_++] == ']') break;
        }
        array.shrink_to_fit();  // a capacity that is the length, whatever the growth
        out = std::move(array);
        return true;
      }
      case '"': {
        std::string text;
        i_ = internal::UnescapeString(s_, i_ + 1, text);
        out = std::move(text);
        return true;
      }
      case 't':
        i_ += 4;
        out = true;
        return true;
      case 'f':
        i_ += 5;
        out = false;
        return true;
      case 'n':
        i_ += 4;
        out = reflect::Any();
        return true;
      default:
        if (!number(out)) {
          too_large_ = true;
          return false;
        }
        return true;
    }
  }

  // Whether reading stopped at a number beyond the double range.
  bool tooLarge() const { return too_large_; }

 private:
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // The number at the reading position; false when it is beyond the double
  // range (no value would be its own: infinity would misread the data).
  bool number(reflect::Any& out) {
    const std::size_t start = i_;
    bool whole = true;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '.' || c == 'e' || c == 'E') {
        whole = false;
      } else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) {
        break;
      }
      ++i_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (whole) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(first, last, n);
      if (ec == std::errc() && end == last) {
        out = n;
        return true;
      }
    }
    double d = 0;
    if (std::from_chars(first, last, d).ec != std::errc()) {
      // Out of range: zero when it is too small, as the C library reads it.
      d = std::strtod(std::string(first, last).c_str(), nullptr);
      if (std::isinf(d)) return false;
    }
    out = d;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool too_large_ = false;
};

}  // namespace

reflect::error ReadTree(std::string_view text, reflect::Any& out) {
  out = reflect::Any();
  SyntaxError err;
  if (!internal::CheckValid(text, kMaxTreeDepth, err)) return err;
  treeReader reader(text);
  reflect::Any value;
  if (!reader.value(value, 0)) {
    return reflect::TextError{reader.tooLarge() ? "JSON number beyond the float64 range"
                                                : "JSON nested too deep"};
  }
  out = std::move(value);
  return {};
}

}  // namespace json
