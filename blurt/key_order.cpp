// The order of map keys, and of unordered sets' elements, under SortKeys.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blurt/internal/common.h"
#include "strfmt/text.h"

namespace blurt::internal {

namespace {

// The dynamic value of a key, also for keys reached through a non-public
// field: the sort only reads them.
reflect::AnyRef keyValue(const reflect::Value& v, reflect::Value& keep) {
  if (v.CanInterface()) return v.Interface();
  return unsafeReflectValue(v, keep).Interface();
}

}  // namespace

// Lists the kinds that valueSortLess orders by their own value. For these, newValuesSorter builds
// no texts. Array is listed, but its elements are still compared through valueSortLess by their
// own kind.
bool canSortSimply(reflect::Kind kind) {
  using reflect::Kind;
  switch (kind) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
    case Kind::Float32:
    case Kind::Float64:
    case Kind::Array:
    case Kind::String:
      return true;
    default:
      return false;
  }
}

// Picks the comparison by the kind of `a` and assumes `b` has the same kind. Any kind not listed
// here returns false both ways, so such values count as equal.
bool valueSortLess(const reflect::Value& a, const reflect::Value& b) {
  using reflect::Kind;
  switch (a.kind()) {
    case Kind::Bool:
      // Orders false before true: only `a` false with `b` true is less.
      return !a.Bool() && b.Bool();
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      return a.Int() < b.Int();
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
      return a.Uint() < b.Uint();
    case Kind::Float32:
    case Kind::Float64:
      // A NaN on either side gives false both ways.
      return a.Float() < b.Float();
    case Kind::String:
      return a.Str() < b.Str();
    case Kind::Array: {
      // Reads `b` at each index below a.Len(), so both arrays are taken to have the same length.
      std::size_t n = a.Len();
      for (std::size_t i = 0; i < n; ++i) {
        reflect::Value ea = a.Index(i);
        reflect::Value eb = b.Index(i);
        reflect::Value ka, kb;
        // Equal elements are skipped, and the first unequal pair decides. keyValue also reaches
        // elements of non-public fields, and ka and kb hold what it returns for the length of the
        // comparison.
        if (reflect::Equal(keyValue(ea, ka), keyValue(eb, kb))) continue;
        return valueSortLess(ea, eb);
      }
      // Every element is equal, so neither array is less.
      return false;
    }
    default:
      return false;
  }
}

// Reads values[0], so `values` must not be empty, and the first value's kind stands for all.
// Method texts are used first. When they are not taken and BlurtKeys is set, the "%#v" text of
// each key is used. Otherwise strings stays empty and Less compares the values themselves.
valuesSorter newValuesSorter(std::vector<reflect::Value>& values, const ConfigState& cs) {
  valuesSorter vs{values, std::nullopt, &cs};
  if (canSortSimply(values[0].kind())) return vs;
  if (!cs.DisableMethods) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const reflect::Value& v : values) {
      strfmt::StringWriter b;
      // If one value has no handled method, every text is dropped, so texts are never compared
      // against raw values.
      if (!handleMethods(cs, b, v)) {
        texts.clear();
        break;
      }
      texts.push_back(b.take());
    }
    if (!texts.empty()) vs.strings = std::move(texts);
  }
  if (!vs.strings && cs.BlurtKeys) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const reflect::Value& v : values) {
      reflect::Value keep;
      texts.push_back(blurt::Sprintf("%#v", keyValue(v, keep)));
    }
    vs.strings = std::move(texts);
  }
  return vs;
}

std::size_t valuesSorter::Len() const {
  return values.size();
}

bool valuesSorter::Less(std::size_t i, std::size_t j) const {
  // strings[i] is the text of values[i]; Swap keeps the two aligned.
  if (strings) return (*strings)[i] < (*strings)[j];
  return valueSortLess(values[i], values[j]);
}

void valuesSorter::Swap(std::size_t i, std::size_t j) {
  std::swap(values[i], values[j]);
  if (strings) std::swap((*strings)[i], (*strings)[j]);
}

namespace {

// A comparison sort through Len, Less and Swap only. Heapsort stays within
// bounds and ends whatever the comparisons say (NaN keys compare neither
// way); short sequences use insertion sort.
void siftDown(valuesSorter& s, std::size_t root, std::size_t end) {
  for (;;) {
    std::size_t child = 2 * root + 1;
    if (child >= end) return;
    if (child + 1 < end && s.Less(child, child + 1)) ++child;
    if (!s.Less(root, child)) return;
    s.Swap(root, child);
    root = child;
  }
}

void sortByLess(valuesSorter& s) {
  std::size_t n = s.Len();
  // Up to 12 elements use insertion sort, which swaps adjacent elements only while Less holds.
  if (n <= 12) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = i; j > 0 && s.Less(j, j - 1); --j)
        s.Swap(j, j - 1);
    }
    return;
  }
  // Builds the heap from the last parent down; for n = 13 that is i = 5 to 0.
  for (std::size_t i = n / 2; i-- > 0;)
    siftDown(s, i, n);
  for (std::size_t end = n - 1; end > 0; --end) {
    // Moves the largest remaining element to the end and sifts the new root down in the shorter
    // heap.
    s.Swap(0, end);
    siftDown(s, 0, end);
  }
}

}  // namespace

void sortValues(std::vector<reflect::Value>& values, const ConfigState& cs) {
  // Needed because newValuesSorter reads values[0].
  if (values.empty()) return;
  valuesSorter s = newValuesSorter(values, cs);
  sortByLess(s);
}

}  // namespace blurt::internal
