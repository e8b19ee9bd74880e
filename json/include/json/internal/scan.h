// The well-formedness check that runs over a whole input before any value
// is decoded.
#ifndef JSON_INTERNAL_SCAN_H_
#define JSON_INTERNAL_SCAN_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/errors.h"

namespace json::internal {

// What the check learns about a well-formed input, for the reader.
struct Layout {
  // Marks an entry of string_ends whose string holds an escape or a
  // non-ASCII byte.
  static constexpr std::uint32_t kNeedsUnescape = std::uint32_t{1} << 31;

  // The element count of every array, in the order in which the arrays
  // open (saturating at the uint32 maximum).
  std::vector<std::uint32_t> array_sizes;
  // For every string (keys too), in input order: the position of its
  // closing quote, or'ed with kNeedsUnescape. Kept only when strings_known,
  // which the check sets for inputs below 2 GiB.
  std::vector<std::uint32_t> string_ends;
  bool strings_known = false;
};

// The check's working storage: the arrays and objects open at a point of
// the input, and the indices in Layout::array_sizes of the open arrays. A
// caller may keep it for its next check, which starts by emptying it.
struct ScanStacks {
  enum class Frame : std::uint8_t { kArray, kObject };
  std::vector<Frame> frames;
  std::vector<std::size_t> open_arrays;
};

// Checks that `s` is exactly one JSON value, optionally surrounded by white
// space, nested at most `max_depth` arrays and objects deep. Returns true
// when it is; otherwise fills `err` and returns false. Runs in constant
// stack space and reads no byte outside `s`. When `layout` is given, it is
// emptied, then filled for a well-formed input. The check works in
// `stacks` when given (its memory kept for the caller's next check), else
// in storage of its own.
bool CheckValid(std::string_view s, std::size_t max_depth, SyntaxError& err,
                Layout* layout = nullptr, ScanStacks* stacks = nullptr);

}  // namespace json::internal

#endif  // JSON_INTERNAL_SCAN_H_
