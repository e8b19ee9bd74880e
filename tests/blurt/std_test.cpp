// The standard library's types, dumped and formatted inline.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <forward_list>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <queue>
#include <span>
#include <stack>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "blurt/blurt.h"
#include "check.h"
#include "timepoint/time.h"

namespace stdtypes {

// Each node owns its successors through shared pointers, so a node can list itself in Next; the
// depth-and-cycle test builds that self-reference and clears it before the pointer goes out of
// scope, since otherwise the node would keep itself alive.
struct Node {
  int Id = 0;
  std::list<std::shared_ptr<Node>> Next;
};
REFLECT_RECORD(stdtypes, Node, (), (Id, Next))

// A plain struct of standard types.
struct Holder {
  // V holds the int alternative, so the dump shows the alternative itself, "(int) 3", with no
  // variant wrapper.
  std::variant<int, std::string> V = 3;
  // The atomic appears in the dump as its loaded value, "(int) 4", not as an atomic type.
  std::atomic<int> A{4};
  std::set<int> S{1};
};

}  // namespace stdtypes

namespace {

using namespace std::chrono_literals;

using blurttest::Case;
using blurttest::Check;

// Each entry gives a case name, the text Sdump produced and the exact text expected.
TEST(StdTypesTest, DumpsEachWithItsNameAndRendering) {
  // Both span cases view this array: the dynamic span shows all three elements, while the
  // fixed-extent span of 2 shows only 1 and 2 and prints as "[2]int" with len=2 cap=2.
  int ints[3] = {1, 2, 3};
  std::atomic<int> counter{7};
  std::atomic<bool> flag{true};
  // The expected text is built through timepoint::Unix from the same whole seconds and 250'000'000
  // nanoseconds, so the 250 ms fraction must survive the conversion from system_clock.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                          std::chrono::milliseconds(250));
  // The expectations fix these rules. Ordered and unordered sets share the name set[...], and
  // multisets keep equal keys. Lists, forward lists and deques show len but no cap, unlike
  // vectors. Empty containers drop the len clause. Byte elements in any sequence give a hex dump.
  // A variant prints its alternative, but monostate prints as nil. Durations print in Go style:
  // 1500ms becomes 1.5s, and 26 hours becomes 26h0m0s.
  Check({
      {"set", blurt::Sdump(std::set<int>{3, 1, 2}),
       "(set[int]) (len=3) {\n (int) 1,\n (int) 2,\n (int) 3\n}\n"},
      {"unordered set", blurt::Sdump(std::unordered_set<std::string>{"a"}),
       "(set[string]) (len=1) {\n (string) (len=1) \"a\"\n}\n"},
      {"multiset keeps equal keys", blurt::Sdump(std::multiset<int>{1, 1}),
       "(multiset[int]) (len=2) {\n (int) 1,\n (int) 1\n}\n"},
      {"unordered multiset", blurt::Sdump(std::unordered_multiset<int>{4, 4}),
       "(multiset[int]) (len=2) {\n (int) 4,\n (int) 4\n}\n"},
      {"empty set", blurt::Sdump(std::set<int>{}), "(set[int]) {\n}\n"},
      {"multimap pairs each key with its own value",
       blurt::Sdump(std::multimap<std::string, int>{{"a", 1}, {"a", 2}}),
       "(multimap[string]int) (len=2) {\n (string) (len=1) \"a\": (int) 1,\n"
       " (string) (len=1) \"a\": (int) 2\n}\n"},
      {"list has no capacity", blurt::Sdump(std::list<int>{1, 2}),
       "([]int) (len=2) {\n (int) 1,\n (int) 2\n}\n"},
      {"forward list", blurt::Sdump(std::forward_list<int>{5}), "([]int) (len=1) {\n (int) 5\n}\n"},
      {"deque", blurt::Sdump(std::deque<int>{1, 2}), "([]int) (len=2) {\n (int) 1,\n (int) 2\n}\n"},
      {"list of bytes is a hex dump", blurt::Sdump(std::list<std::uint8_t>{1, 2, 0x41}),
       "([]uint8) (len=3) {\n 00000000  01 02 41                                          "
       "|..A|\n}\n"},
      {"deque of bytes is a hex dump", blurt::Sdump(std::deque<std::uint8_t>{0x41}),
       "([]uint8) (len=1) {\n 00000000  41                                                "
       "|A|\n}\n"},
      {"pair", blurt::Sdump(std::pair<int, std::string>{1, "x"}),
       "(pair[int,string]) {\n first: (int) 1,\n second: (string) (len=1) \"x\"\n}\n"},
      {"a map's entry: a pair with a const first member",
       blurt::Sdump(*std::map<int, char>{{1, 'a'}}.begin()),
       "(pair[int,char]) {\n first: (int) 1,\n second: (char) 97\n}\n"},
      {"pair and tuple of references give what they refer to",
       [] {
         // The lambda runs at once, so i and t outlive the references held by the pair and the
         // tuple.
         int i = 4;
         const std::string t = "r";
         // Passing two values to one Sdump call yields two blocks, one after the other; the
         // reference and const qualifiers are dropped from the type names, giving pair[int,string]
         // and tuple[int].
         return blurt::Sdump(std::pair<int&, const std::string&>{i, t},
                             std::tuple<const int&>{i});
       }(),
       "(pair[int,string]) {\n first: (int) 4,\n second: (string) (len=1) \"r\"\n}\n"
       "(tuple[int]) {\n 0: (int) 4\n}\n"},
      {"tuple fields by position", blurt::Sdump(std::tuple<int, bool>{1, true}),
       "(tuple[int,bool]) {\n 0: (int) 1,\n 1: (bool) true\n}\n"},
      {"variant gives its alternative", blurt::Sdump(std::variant<int, std::string>{"s"}),
       "(string) (len=1) \"s\"\n"},
      {"variant holding monostate is nil", blurt::Sdump(std::variant<std::monostate, int>{}),
       "(variant[monostate,int]) <nil>\n"},
      {"monostate", blurt::Sdump(std::monostate{}), "(monostate) {\n}\n"},
      {"bytes", blurt::Sdump(std::vector<std::byte>{std::byte{1}, std::byte{0x41}}),
       "([]uint8) (len=2 cap=2) {\n 00000000  01 41                                             "
       "|.A|\n}\n"},
      {"a byte", blurt::Sdump(std::byte{200}), "(uint8) 200\n"},
      {"bitset prints its bits", blurt::Sdump(std::bitset<8>(5)), "(bitset[8]) (len=8) 00000101\n"},
      {"span", blurt::Sdump(std::span<int>(ints)),
       "([]int) (len=3) {\n (int) 1,\n (int) 2,\n (int) 3\n}\n"},
      {"span of fixed extent", blurt::Sdump(std::span<int, 2>(ints, 2)),
       "([2]int) (len=2 cap=2) {\n (int) 1,\n (int) 2\n}\n"},
      {"empty span is nil", blurt::Sdump(std::span<int>()), "([]int) <nil>\n"},
      {"milliseconds", blurt::Sdump(1500ms), "(chrono.milliseconds) 1.5s\n"},
      {"hours", blurt::Sdump(std::chrono::hours(26)), "(chrono.hours) 26h0m0s\n"},
      {"nanoseconds", blurt::Sdump(std::chrono::nanoseconds(-1500)),
       "(chrono.nanoseconds) -1.5\xC2\xB5s\n"},
      {"fractional seconds", blurt::Sdump(std::chrono::duration<double>(0.25)),
       "(chrono.duration[float64,1/1]) 250ms\n"},
      {"time point", blurt::Sdump(when),
       "(chrono.sys_time) " + timepoint::Unix(1700000000, 250'000'000).String() + "\n"},
      {"path", blurt::Sdump(std::filesystem::path("/tmp/x")),
       "(filesystem.path) (len=6) \"/tmp/x\"\n"},
      {"atomic gives its loaded value", blurt::Sdump(counter), "(int) 7\n"},
      {"atomic bool", blurt::Sdump(flag), "(bool) true\n"},
  });
}

TEST(StdTypesTest, FieldsOfStandardTypes) {
  // Holder has no reflection declaration, yet its members are still listed in order, and the set
  // is nested one indent deeper.
  Check({
      {"slots show what they hold", blurt::Sdump(stdtypes::Holder{}),
       "(stdtypes.Holder) {\n V: (int) 3,\n A: (int) 4,\n S: (set[int]) (len=1) {\n  (int) 1\n "
       "}\n}\n"},
  });
}

TEST(StdTypesTest, InlineForms) {
  std::atomic<int> counter{7};
  // The verbs control detail: %v prints bare values, %+v adds member names, and %#v adds types.
  // Under %x each list element is formatted in hex, so 10 and 11 become a and b.
  Check({
      {"set", blurt::Sprintf("%v", std::set<int>{2, 1}), "[1 2]"},
      {"multimap", blurt::Sprintf("%v", std::multimap<int, int>{{1, 2}, {1, 3}}), "map[1:2 1:3]"},
      {"pair with names", blurt::Sprintf("%+v", std::pair<int, int>{1, 2}), "{first:1 second:2}"},
      {"tuple typed", blurt::Sprintf("%#v", std::tuple<int, bool>{1, true}),
       "(tuple[int,bool]){0:(int)1 1:(bool)true}"},
      {"variant", blurt::Sprintf("%#v", std::variant<int, std::string>{"s"}), "(string)s"},
      {"duration", blurt::Sprintf("%v", 90min), "1h30m0s"},
      {"atomic", blurt::Sprintf("%v", counter), "7"},
      {"list under another verb", blurt::Sprintf("%x", std::list<int>{10, 11}), "[a b]"},
      {"bitset", blurt::Sprintf("%v", std::bitset<4>(9)), "1001"},
  });
}

TEST(StdTypesTest, SortKeysOrdersMultimapKeys) {
  blurt::ConfigState cs;
  cs.SortKeys = true;
  // The duplicate {2, "b"} entry is kept, and the unordered container's iteration order is
  // unspecified. Only SortKeys makes the expected "1:a 2:b 2:b" order hold.
  std::unordered_multimap<int, std::string> m{{2, "b"}, {1, "a"}, {2, "b"}};
  EXPECT_EQ(cs.Sprintf("%v", m), "map[1:a 2:b 2:b]");
}

TEST(StdTypesTest, DepthLimitsAndCyclesApply) {
  blurt::ConfigState cs;
  // With MaxDepth 1, the list is shown and the inner set still gets its header, but its elements
  // give way to the max-depth marker, "<max>" in the inline form.
  cs.MaxDepth = 1;
  EXPECT_EQ(cs.Sdump(std::list<std::set<int>>{{1}}),
            "([]set[int]) (len=1) {\n (set[int]) (len=1) {\n  <max depth reached>\n }\n}\n");
  EXPECT_EQ(cs.Sprintf("%v", std::list<std::set<int>>{{1}}), "[[<max>]]");

  auto a = std::make_shared<stdtypes::Node>();
  a->Id = 1;
  // The node now holds itself, so the dump must stop at the repeat with "<already shown>" (inline
  // "<shown>") instead of recursing forever.
  a->Next.push_back(a);
  const std::string dump = blurt::Sdump(a);
  EXPECT_NE(dump.find("<already shown>"), std::string::npos) << dump;
  EXPECT_EQ(blurt::Sprintf("%v", a), "<*>{1 [<*><shown>]}");
  a->Next.clear();  // break the cycle
}

}  // namespace

namespace stdtypes {

// A slot for a value of any type.
struct Box {
  std::any A;
};

// A class printed through its operator<<.
class Money {
 public:
  explicit Money(long cents) : cents_(cents) {}
  friend std::ostream& operator<<(std::ostream& os, const Money& m) {
    // Cents below 10 get a leading zero: 1205 gives "12.05" and 7 gives "0.07".
    return os << m.cents_ / 100 << '.' << (m.cents_ % 100 < 10 ? "0" : "") << m.cents_ % 100
              << " EUR";
  }

 private:
  long cents_;
};

}  // namespace stdtypes

namespace {

TEST(StdTypesTest, AdaptersReferencesExceptionsAndStreamedClasses) {
  std::queue<int> q;
  q.push(1);
  q.push(2);
  std::stack<std::string> st;
  st.push("a");
  st.push("b");
  std::priority_queue<int> pq;
  pq.push(3);
  int target = 9;
  // A reference_wrapper dumps like a pointer to its target, "(*int)(9)", which is why cs disables
  // addresses.
  std::reference_wrapper<int> ref = target;
  std::vector<bool> bits = {true, false, true};
  bits.shrink_to_fit();
  blurt::ConfigState cs;
  cs.DisablePointerAddresses = true;
  // Adapters show their contents in container order: the queue from front, the stack from bottom
  // ("[a b]"). Exceptions print their what() text. A long double keeps its own range, so 1e400L is
  // not rendered as infinity.
  Check({
      {"queue", blurt::Sdump(q), "(queue[int]) (len=2) {\n (int) 1,\n (int) 2\n}\n"},
      {"stack", blurt::Sprintf("%v", st), "[a b]"},
      {"priority queue", blurt::Sdump(pq), "(priority_queue[int]) (len=1) {\n (int) 3\n}\n"},
      {"reference", cs.Sdump(ref), "(*int)(9)\n"},
      {"vector<bool>", blurt::Sprintf("%v", bits), "[true false true]"},
      {"vector<bool> dump", blurt::Sdump(std::vector<bool>{}), "([]bool) {\n}\n"},
      {"exception", blurt::Sdump(std::runtime_error("disk full")),
       "(std.runtime_error) disk full\n"},
      {"inline exception", blurt::Sprintf("%v", std::out_of_range("index 7")), "index 7"},
      {"long double", blurt::Sdump(1.5L), "(longdouble) 1.5\n"},
      {"long double beyond float32", blurt::Sprintf("%v", 0.1L), "0.1"},
      {"long double beyond a double's range keeps its own digits",
       blurt::Sdump(1e400L, -2.5e-4000L, 1e308L * 10, 0.0L, -0.0L) +
           blurt::Sprintf("%v %v", 1e400L, std::numeric_limits<long double>::infinity()),
       "(longdouble) 1e+400\n(longdouble) -2.5e-4000\n(longdouble) 1e+309\n"
       "(longdouble) 0\n(longdouble) -0\n1e+400 +Inf"},
      {"type_index", blurt::Sdump(std::type_index(typeid(std::vector<int>))),
       "(typeindex) (len=38) \"std::vector<int, std::allocator<int> >\"\n"},
      {"operator<<", blurt::Sdump(stdtypes::Money(1205)), "(stdtypes.Money) 12.05 EUR\n"},
      {"inline operator<<", blurt::Sprintf("%v", stdtypes::Money(7)), "0.07 EUR"},
  });
}

TEST(StdTypesTest, StdAnyShowsItsValueWhereTheTypeIsKnownElseItsType) {
  using stdtypes::Box;
  // A std::any holding a type the printer knows, such as int, string or double, shows its value.
  // Otherwise only the held type's name is shown, with an empty body, which prints as "{}" inline.
  // An empty any is "(any) <nil>".
  Check({
      {"int", blurt::Sdump(Box{std::any(5)}), "(stdtypes.Box) {\n A: (int) 5\n}\n"},
      {"string", blurt::Sdump(Box{std::any(std::string("x"))}),
       "(stdtypes.Box) {\n A: (string) (len=1) \"x\"\n}\n"},
      {"empty", blurt::Sdump(Box{}), "(stdtypes.Box) {\n A: (any) <nil>\n}\n"},
      {"other", blurt::Sdump(Box{std::any(std::vector<int>{1})}),
       "(stdtypes.Box) {\n A: (std::vector<int, std::allocator<int> >) {\n }\n}\n"},
      {"top", blurt::Sdump(std::any(2.5)), "(float64) 2.5\n"},
      {"inline", blurt::Sprintf("%v", Box{std::any(std::vector<int>{1})}), "{{}}"},
  });
}

}  // namespace
