// Reading any JSON text into a typed tree of values that the printer shows
// deeply: objects with their members in document order, arrays, texts,
// numbers, booleans and null.
#ifndef JSON_TREE_H_
#define JSON_TREE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reflect/reflect.h"

namespace json {

// The members of a JSON object, in document order; a key that appears
// more than once is kept each time. Shaped like a map from texts to values
// of dynamic type (the printer shows it as one, in this order).
class Members {
 public:
  using key_type = std::string;
  using mapped_type = reflect::Any;
  using value_type = std::pair<const std::string, reflect::Any>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  // Adds a member after the others.
  iterator insert(value_type member) {
    members_.push_back(std::move(member));
    return members_.end() - 1;
  }
  // The member whose key is `key` itself (a key of this object), or else
  // the first member with an equal key; an empty range when there is none.
  std::pair<iterator, iterator> equal_range(const std::string& key);

  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

 private:
  std::vector<value_type> members_;
};

// A JSON object: its Members under the name json.Object.
struct Object : Members {};
REFLECT_NAMED(json, Object, Members)

// A JSON array's elements.
using Array = std::vector<reflect::Any>;

// The deepest nesting of arrays and objects that ReadTree builds.
inline constexpr std::size_t kMaxTreeDepth = 200;

// Reads the JSON text `text` (one value, optionally surrounded by white
// space) into `out`: an object as an Object, an array as an Array (its
// capacity its length), a text
// as std::string (unescaped; invalid UTF-8 and unpaired surrogates become
// U+FFFD), a number as std::int64_t when it is written without fraction or
// exponent and fits, else as double, true and false as bool, and null as the
// absent value. Text that is not one JSON value, that nests deeper than
// kMaxTreeDepth, or that holds a number beyond the double range (which no
// value would stand for), is an error (a SyntaxError for the first) and
// leaves `out` absent.
[[nodiscard]] reflect::error ReadTree(std::string_view text, reflect::Any& out);

}  // namespace json

#endif  // JSON_TREE_H_
