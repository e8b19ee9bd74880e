/*
 * Tests sortValues and newValuesSorter, which order reflect values when SortKeys is set. Simple
 * kinds are sorted by value and records by the text of a reachable String method. Keys containing
 * NaN must all be kept, and sorted dumps of unordered maps and sets must not depend on hash order.
 * The Sorted helper takes handles on each element of a vector, sorts them in place with the given
 * config and maps each handle to a text through a caller lambda. Some tests call newValuesSorter
 * directly to see whether method texts were gathered at all.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blurt/blurt.h"
#include "blurt/internal/common.h"

namespace sorttypes {

// A string-kind declared type whose String reverses the order.
struct Name : std::string {
  using reflect_underlying = std::string;
  std::string String() const {
    // The text is "~" plus 255 minus the first byte 'z's: "a" gives 158 and "b" gives 157, so
    // comparing method texts would reverse the value order.
    return "~" + std::string(255 - static_cast<unsigned char>((*this)[0]), 'z');
  }
};
REFLECT_NAMED(sorttypes, Name)

struct Key {
  int id = 0;
  // Maps id 1 to "j", 2 to "i" and 3 to "h", so sorting by text puts the ids in descending order.
  std::string String() const { return std::string(1, static_cast<char>('a' + (10 - id))); }
  bool operator==(const Key&) const = default;
};
REFLECT_RECORD(sorttypes, Key, (), (id))

struct RefKey {
  int id = 0;
  // Non-const, so the method needs a mutable receiver.
  std::string String() { return std::string(1, static_cast<char>('a' + (10 - id))); }
  bool operator==(const RefKey&) const = default;
};
REFLECT_RECORD(sorttypes, RefKey, (), (id))

struct Counting {
  // Static and shared by all tests, so a test must reset it before counting.
  static inline int calls = 0;
  int id = 0;
  std::string String() const {
    ++calls;
    return "counted";
  }
  bool operator==(const Counting&) const = default;
};
REFLECT_RECORD(sorttypes, Counting, (), (id))

}  // namespace sorttypes

namespace blurt::internal {
namespace {

// Sorts handles on `keys` and returns them as texts through `text`.
template <class K, class F>
std::vector<std::string> Sorted(std::vector<K>& keys, const ConfigState& cs, F text) {
  std::vector<reflect::Value> values;
  reflect::Value seq = reflect::Value::Of(reflect::Ref(keys));
  for (std::size_t i = 0; i < keys.size(); ++i)
    values.push_back(seq.Index(i));
  sortValues(values, cs);
  std::vector<std::string> out;
  for (const auto& v : values)
    out.push_back(text(v));
  return out;
}

using Texts = std::vector<std::string>;

TEST(SortValuesTest, SimpleKindsSortByValue) {
  std::vector<bool> unused;
  (void)unused;
  std::vector<std::int64_t> ints = {-2, 5, 0};
  EXPECT_EQ(Sorted(ints, Config, [](auto& v) { return std::to_string(v.Int()); }),
            (Texts{"-2", "0", "5"}));
  std::vector<std::uint64_t> uints = {std::numeric_limits<std::uint64_t>::max(), 1};
  // The maximum sorts after 1, so the comparison is unsigned.
  EXPECT_EQ(Sorted(uints, Config, [](auto& v) { return std::to_string(v.Uint()); }),
            (Texts{"1", "18446744073709551615"}));
  std::vector<std::string> strs = {"b", "a", "ab"};
  EXPECT_EQ(Sorted(strs, Config, [](auto& v) { return std::string(v.Str()); }),
            (Texts{"a", "ab", "b"}));
  std::vector<std::array<long, 2>> arrays = {{2, 0}, {1, 9}};
  // Arrays compare by their elements, and the first differs here, so {1, 9} comes before {2, 0}.
  EXPECT_EQ(Sorted(arrays, Config, [](auto& v) { return std::to_string(v.Index(0).Int()); }),
            (Texts{"1", "2"}));
  std::vector<sorttypes::Name> names(2);
  names[0].assign("b");
  names[1].assign("a");
  EXPECT_EQ(Sorted(names, Config, [](auto& v) { return std::string(v.Str()); }), (Texts{"a", "b"}))
      << "a string kind orders by value, not by its String";
}

TEST(SortValuesTest, BoolKeysFalseFirst) {
  std::map<bool, int> m = {{true, 1}, {false, 0}};
  ConfigState cs;
  cs.SortKeys = true;
  // false sorts before true.
  EXPECT_EQ(cs.Sdump(m),
            "(map[bool]int) (len=2) {\n (bool) false: (int) 0,\n (bool) true: (int) 1\n}\n");
}

TEST(SortValuesTest, RecordKeysSortByMethodText) {
  auto ids = [](auto& v) { return std::to_string(v.Field(0).Int()); };
  std::vector<sorttypes::Key> keys = {{1}, {3}, {2}};
  // Input ids 1, 3, 2 have texts "j", "h", "i", and ordering those texts gives ids 3, 2, 1.
  EXPECT_EQ(Sorted(keys, Config, ids), (Texts{"3", "2", "1"}));

  // A method for a mutable receiver is reached when the key is made
  // addressable, and not when DisablePointerMethods forbids it.
  ConfigState noPtr;
  noPtr.DisablePointerMethods = true;
  std::vector<sorttypes::RefKey> refs = {{1}, {3}, {2}};
  std::vector<reflect::Value> values;
  // Keys as a map yields them: not addressable.
  std::vector<reflect::Value> seq;
  for (auto& k : refs) {
    reflect::Value v = reflect::Value::Of(reflect::Ref(k));
    values.push_back(v);
  }
  valuesSorter withPtr = newValuesSorter(values, Config);
  ASSERT_TRUE(withPtr.strings.has_value());
  // strings holds the texts in input order, not sorted: ids 1, 3, 2 give "j", "h", "i".
  EXPECT_EQ(*withPtr.strings, (Texts{"j", "h", "i"}));
  valuesSorter without = newValuesSorter(values, noPtr);
  // Without pointer methods, RefKey's non-const String cannot be reached from these values, so no
  // texts are gathered.
  EXPECT_FALSE(without.strings.has_value());

  // ContinueOnMethod never reports a value handled: no method texts.
  ConfigState cont;
  cont.ContinueOnMethod = true;
  values.clear();
  for (auto& k : keys)
    values.push_back(reflect::Value::Of(reflect::Ref(k)));
  EXPECT_FALSE(newValuesSorter(values, cont).strings.has_value());
}

TEST(SortValuesTest, SingleNonSortableKeyRunsItsMethodOnce) {
  // Reset, because the counter keeps its value from any earlier test.
  sorttypes::Counting::calls = 0;
  std::vector<sorttypes::Counting> one(1);
  Sorted(one, Config, [](auto&) { return std::string(); });
  // One key means exactly one String call, so the text is computed once and never again for
  // comparison.
  EXPECT_EQ(sorttypes::Counting::calls, 1);
}

TEST(SortValuesTest, NaNKeysKeepEveryKeyAndStayInBounds) {
  std::vector<double> keys;
  for (int i = 0; i < 500; ++i) {
    // Every third key is NaN, and the rest fall in 0..210 with repeats. The test checks only that
    // the sorted list holds the same keys with the same counts.
    keys.push_back(i % 3 == 0 ? std::nan("") : static_cast<double>((i * 7919) % 211));
  }
  auto text = [](auto& v) {
    double f = v.Float();
    return std::isnan(f) ? std::string("NaN") : std::to_string(f);
  };
  Texts got = Sorted(keys, Config, text);
  Texts want;
  for (double k : keys)
    want.push_back(std::isnan(k) ? std::string("NaN") : std::to_string(k));
  // Both lists are put into a common order, so only the set of keys is compared, not the order
  // sortValues chose for NaNs.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(SortValuesTest, SortedDumpsAreIdenticalWhateverTheMapOrder) {
  std::unordered_map<std::string, int> a, b;
  for (int i = 0; i < 200; ++i)
    a["k" + std::to_string(i)] = i;
  // The larger bucket count and the reverse insertion give b an iteration order unlike a's.
  b.rehash(4096);
  for (int i = 199; i >= 0; --i)
    b["k" + std::to_string(i)] = i;
  ConfigState cs;
  cs.SortKeys = true;
  EXPECT_EQ(cs.Sdump(a), cs.Sdump(b));
  // Keys sort as strings, so "k10" follows "k1" and comes before "k2".
  EXPECT_NE(cs.Sdump(a).find(
                "\"k0\": (int) 0,\n (string) (len=2) \"k1\": (int) 1,\n (string) (len=3) \"k10\""),
            std::string::npos);
}

TEST(SortValuesTest, UnorderedSetsSortUnderSortKeys) {
  std::unordered_set<int> ints = {40, 3, 17, 1, 100, 8};
  std::unordered_multiset<std::string> words = {"pear", "fig", "apple", "fig", "kiwi"};
  std::unordered_set<unsigned char> bytes = {0x30, 0x02, 0x41, 0x10};
  ConfigState cs;
  cs.SortKeys = true;
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"ints", cs.Sdump(ints),
            "(set[int]) (len=6) {\n (int) 1,\n (int) 3,\n (int) 8,\n (int) 17,\n (int) 40,\n "
            "(int) 100\n}\n"},
           {"inline ints", cs.Sprintf("%v", ints), "[1 3 8 17 40 100]"},
           {"multiset", cs.Sprintf("%v", words), "[apple fig fig kiwi pear]"},
           {"bytes", cs.Sdump(bytes),
            "(set[uint8]) (len=4) {\n 00000000  02 10 30 41                                       "
            "|..0A|\n}\n"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(SortValuesTest, EmptyKeyListIsFine) {
  std::vector<reflect::Value> none;
  // An empty list must be left as it is without error.
  sortValues(none, Config);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace blurt::internal
