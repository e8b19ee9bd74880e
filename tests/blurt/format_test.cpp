/*
 * Checks blurt's Sprintf family and its format-library bridges by comparing the text each call
 * produces with an expected string. The directives "%v", "%+v", "%#v" and "%#+v" each add
 * something different. "%+v" adds field names and pointer addresses, "%#v" adds type prefixes, and
 * "%#+v" adds both, across scalars, containers, records, pointers and cycles. Local ConfigState
 * values set MaxDepth, DisableMethods, ContinueOnMethod, SortKeys and BlurtKeys and are checked
 * against the package-level defaults. Verbs other than v must match strfmt exactly, and the
 * BlurtKeys tests drive the internal sorter directly through value handles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "blurt/blurt.h"
#include "blurt/internal/common.h"
#include "check.h"
#include "strfmt/strfmt.h"
#include "test_types.h"

#include "blurt/std_format.h"
#if KD_HAVE_FMT
#include "blurt/fmt.h"
#endif

namespace fmttypes {

struct OneSlot {
  // Default-constructed, X is an empty slot, which the Records test expects as "(interface
  // {})<nil>" under %#v and "<nil>" under %v.
  reflect::Any X;
};
REFLECT_RECORD(fmttypes, OneSlot, (), (X))

struct PtrSlice {
  std::vector<int*> A;
  // Defaults to 2 so the field after the pointer slice has a known text, "(int)2" under %#v.
  int B = 2;
};
REFLECT_RECORD(fmttypes, PtrSlice, (), (A, B))

// A map key without methods.
struct RecKey {
  int A = 0;
  std::string B;
  // The defaulted comparison orders by A, then B, so the std::map holds {2,x}, {3,a}, {10,y}; the
  // BlurtKeys test contrasts this numeric order with the order of the keys' texts.
  auto operator<=>(const RecKey&) const = default;
};
REFLECT_RECORD(fmttypes, RecKey, (), (A, B))

// Prints "z" for 1 and "a" otherwise, the reverse of its ids.
struct Inner {
  int id = 0;
  // With ids 1 and 2 this yields "z" and "a", so sorting by text puts id 2 before id 1.
  std::string String() const { return id == 1 ? "z" : "a"; }
  auto operator<=>(const Inner&) const = default;
};
REFLECT_RECORD(fmttypes, Inner, (), (id))

// A key without methods of its own whose field has one.
struct OuterKey {
  // OuterKey has no String of its own, so its text is built from this field, where Inner's String
  // supplies "z" or "a".
  Inner In;
  auto operator<=>(const OuterKey&) const = default;
};
REFLECT_RECORD(fmttypes, OuterKey, (), (In))

// A key with a String method.
struct MKey {
  int id = 0;
  // The letter counts down from 'j': id 1 gives 'a'+9, "j"; id 2 gives "i"; id 3 gives "h"; so
  // ordering by text reverses the ids.
  std::string String() const { return std::string(1, static_cast<char>('a' + (10 - id))); }
  auto operator<=>(const MKey&) const = default;
};
REFLECT_RECORD(fmttypes, MKey, (), (id))

}  // namespace fmttypes

namespace {

using testtypes::N;
using testtypes::P;

using blurttest::Case;
using blurttest::Check;

// The four renderings of one value under Config.
template <class T>
std::vector<std::string> Four(const T& v) {
  // The texts come back in the order %v, %+v, %#v, %#+v, which the expected Texts lists in the
  // pointer test follow.
  return {blurt::Sprintf("%v", v), blurt::Sprintf("%+v", v), blurt::Sprintf("%#v", v),
          blurt::Sprintf("%#+v", v)};
}

using Texts = std::vector<std::string>;

// Under %v and %+v a scalar prints bare, while %#v prefixes its type in parentheses; empty slots,
// nullptr, null chans and null funcs print "<nil>", and a Uintptr prints in hex, with zero shown
// as "<nil>".
TEST(FormatTest, ScalarsStringsAndTheEmptyValue) {
  std::function<void()> nullFunc;
  reflect::Chan<int> nullChan;
  Check({
      {"int %v", blurt::Sprintf("%v", 5), "5"},
      {"int %+v", blurt::Sprintf("%+v", 5), "5"},
      {"int %#v", blurt::Sprintf("%#v", 5), "(int)5"},
      {"negative int8", blurt::Sprintf("%#v", static_cast<signed char>(-3)), "(int8)-3"},
      {"bool", blurt::Sprintf("%#v", true), "(bool)true"},
      {"uint64 max", blurt::Sprintf("%v", std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"float32", blurt::Sprintf("%#v", 1.5f), "(float32)1.5"},
      {"float64", blurt::Sprintf("%v", 0.1), "0.1"},
      {"string %v", blurt::Sprintf("%v", std::string("abc")), "abc"},
      {"string %#v", blurt::Sprintf("%#v", std::string("abc")), "(string)abc"},
      {"string literal", blurt::Sprintf("%v", "a \"b\"\n"), "a \"b\"\n"},
      {"empty Any %v", blurt::Sprintf("%v", reflect::Any()), "<nil>"},
      {"empty Any %#v", blurt::Sprintf("%#v", reflect::Any()), "(interface {})<nil>"},
      {"nullptr %#+v", blurt::Sprintf("%#+v", nullptr), "(interface {})<nil>"},
      {"Any holding 7", blurt::Sprintf("%#v", reflect::Any(7)), "(int)7"},
      {"uintptr 255", blurt::Sprintf("%v", reflect::Uintptr{255}), "0xff"},
      {"uintptr 0", blurt::Sprintf("%#v", reflect::Uintptr{0}), "(uintptr)<nil>"},
      {"null chan", blurt::Sprintf("%v", nullChan), "<nil>"},
      {"null func", blurt::Sprintf("%v", nullFunc), "<nil>"},
      {"complex128 1+2i", blurt::Sprintf("%v", std::complex<double>(1, 2)), "(1+2i)"},
      {"complex128 1-2i", blurt::Sprintf("%v", std::complex<double>(1, -2)), "(1-2i)"},
      {"complex64", blurt::Sprintf("%#v", std::complex<float>(0.5f, 0)), "(complex64)(0.5+0i)"},
  });
}

TEST(FormatTest, ChannelsAndFunctionsPrintTheirAddress) {
  auto ch = reflect::Chan<int>::Make(1);
  // A live channel prints as the hex of its id, not as its contents.
  EXPECT_EQ(blurt::Sprintf("%v", ch), Hex(ch.id()));
}

TEST(FormatTest, SlicesAndMaps) {
  std::vector<int> ints = {1, 2, 3};
  // An empty optional acts as a null slice: "<nil>", or "([]int)<nil>" under %#v, unlike the empty
  // vector's "[]".
  std::optional<std::vector<int>> nullSlice;
  std::vector<int> empty;
  std::vector<std::uint8_t> bytes = {1, 2};
  std::map<std::string, int> m = {{"a", 1}};
  std::optional<std::map<std::string, int>> nullMap;
  // Both the hash map and the ordered map with a NaN key expect "map[NaN:<invalid>]", so the value
  // under that key is not rendered in either.
  std::unordered_map<double, int> nanMap = {{std::nan(""), 1}};
  std::map<double, int> orderedNan = {{std::nan(""), 1}};
  // Under %#v each interface element carries the type of what it holds, while the []int case
  // prints its elements without prefixes.
  std::vector<reflect::Any> slots = {reflect::Any(1), reflect::Any()};
  std::array<int, 2> arr = {4, 5};
  Check({
      {"slice %v", blurt::Sprintf("%v", ints), "[1 2 3]"},
      {"slice %#v", blurt::Sprintf("%#v", ints), "([]int)[1 2 3]"},
      {"slice %+v", blurt::Sprintf("%+v", ints), "[1 2 3]"},
      {"null slice %v", blurt::Sprintf("%v", nullSlice), "<nil>"},
      {"null slice %#v", blurt::Sprintf("%#v", nullSlice), "([]int)<nil>"},
      {"empty slice", blurt::Sprintf("%v", empty), "[]"},
      {"byte slice", blurt::Sprintf("%v", bytes), "[1 2]"},
      {"array %#v", blurt::Sprintf("%#v", arr), "([2]int)[4 5]"},
      {"map %v", blurt::Sprintf("%v", m), "map[a:1]"},
      {"map %#v", blurt::Sprintf("%#v", m), "(map[string]int)map[a:1]"},
      {"null map", blurt::Sprintf("%v", nullMap), "<nil>"},
      {"null map %#v", blurt::Sprintf("%#v", nullMap), "(map[string]int)<nil>"},
      {"NaN key", blurt::Sprintf("%v", nanMap), "map[NaN:<invalid>]"},
      {"NaN key, ordered map", blurt::Sprintf("%v", orderedNan), "map[NaN:<invalid>]"},
      {"slots %v", blurt::Sprintf("%v", slots), "[1 <nil>]"},
      {"slots %#v", blurt::Sprintf("%#v", slots), "([]interface {})[(int)1 (interface {})<nil>]"},
  });
}

TEST(FormatTest, Records) {
  P p;
  fmttypes::OneSlot holding{reflect::Any(1)};
  fmttypes::OneSlot empty;
  fmttypes::PtrSlice ps{{nullptr}, 2};
  // In a slice of pointers a null element prints as bare "<nil>" under %#v, with the type shown
  // once, on the slice.
  std::vector<int*> onlyNil = {nullptr};
  // Under %+v the non-public members appear with their own names, quad_ and text_.
  testtypes::Hidden hidden({1, 2, 3, 4}, "secret");
  Check({
      {"P %v", blurt::Sprintf("%v", p), "{1 x}"},
      {"P %+v", blurt::Sprintf("%+v", p), "{A:1 B:x}"},
      {"P %#v", blurt::Sprintf("%#v", p), "(testtypes.P){A:(int)1 B:(string)x}"},
      {"P %#+v", blurt::Sprintf("%#+v", p), "(testtypes.P){A:(int)1 B:(string)x}"},
      {"slot field holding 1", blurt::Sprintf("%#v", holding), "(fmttypes.OneSlot){X:(int)1}"},
      {"empty slot field", blurt::Sprintf("%#v", empty),
       "(fmttypes.OneSlot){X:(interface {})<nil>}"},
      {"empty slot field %v", blurt::Sprintf("%v", empty), "{<nil>}"},
      {"slice of a null pointer", blurt::Sprintf("%#v", onlyNil), "([]*int)[<nil>]"},
      {"null pointer uses up the suppression", blurt::Sprintf("%#v", ps),
       "(fmttypes.PtrSlice){A:([]*int)[<nil>] B:(int)2}"},
      {"non-public fields %v", blurt::Sprintf("%v", hidden), "{[1 2 3 4] secret}"},
      {"non-public fields %+v", blurt::Sprintf("%+v", hidden), "{quad_:[1 2 3 4] text_:secret}"},
  });
}

TEST(FormatTest, PointersUnderAllFourDirectives) {
  int five = 5;
  int* p = &five;
  int* np = nullptr;
  int** pnp = &np;
  reflect::Any slot(5);
  reflect::Any* pslot = &slot;
  reflect::Any emptySlot;
  reflect::Any* pempty = &emptySlot;
  std::map<std::string, int*> mp = {{"a", &five}};
  const std::string a = Hex(&five);
  const std::string anp = Hex(&np);
  // %v marks the pointer with "<*>", %+v adds the target's address in parentheses, %#v replaces
  // the marker with the type "(*int)", and %#+v shows both type and address.
  EXPECT_EQ(Four(p), (Texts{"<*>5", "<*>(" + a + ")5", "(*int)5", "(*int)(" + a + ")5"}));
  EXPECT_EQ(Four(np), (Texts{"<nil>", "<nil>", "(*int)<nil>", "(*int)<nil>"}));
  // One star per level of indirection: the pointer to a null pointer prints "<**>" and ends in
  // "<nil>", and the address shown is that of np.
  EXPECT_EQ(Four(pnp), (Texts{"<**><nil>", "<**>(" + anp + ")<nil>", "(**int)<nil>",
                              "(**int)(" + anp + ")<nil>"}));
  // A pointer to a slot holding 5 reports the held type, "*int", while a pointer to an empty slot
  // keeps "*interface {}".
  EXPECT_EQ(blurt::Sprintf("%v", pslot), "<*>5");
  EXPECT_EQ(blurt::Sprintf("%#v", pslot), "(*int)5") << "a slot on the way adds no star";
  EXPECT_EQ(blurt::Sprintf("%v", pempty), "<*><nil>");
  EXPECT_EQ(blurt::Sprintf("%#v", pempty), "(*interface {})<nil>");
  // Pointer values inside a map keep the "<*>" marker even under %#v, since the type prefix is
  // printed once, for the map.
  EXPECT_EQ(blurt::Sprintf("%#v", mp), "(map[string]*int)map[a:<*>5]");
  EXPECT_EQ(blurt::Sprintf("%#+v", mp), "(map[string]*int)map[a:<*>(" + a + ")5]");
  // Smart pointers are pointers too.
  auto up = std::make_unique<int>(7);
  // The address shown is that of the managed int, from get(), just as for a raw pointer.
  EXPECT_EQ(blurt::Sprintf("%+v", up), "<*>(" + Hex(up.get()) + ")7");
}

TEST(FormatTest, CircularPointersAreCutShort) {
  N n;
  n.Next = &n;
  N* pn = &n;
  const std::string a = Hex(&n);
  // Each pointer is followed until its target is met again on the same path, where "<shown>"
  // replaces the repeated contents; %+v still prints the address at that point.
  EXPECT_EQ(blurt::Sprintf("%v", pn), "<*>{<*><shown>}");
  EXPECT_EQ(blurt::Sprintf("%+v", pn), "<*>(" + a + "){Next:<*>(" + a + ")<shown>}");
  EXPECT_EQ(blurt::Sprintf("%#v", pn), "(*testtypes.N){Next:(*testtypes.N)<shown>}");
  EXPECT_EQ(blurt::Sprintf("%v", n), "{<*>{<*><shown>}}")
      << "the record itself is not a pointer walk; its field's target is shown once";

  // A slot holding a pointer to itself ends at the second visit.
  reflect::Any self;
  // The slot holds its own address, so a pointer to it reaches it twice: two stars, and under %+v
  // both addresses joined by "->".
  self = reflect::Any(&self);
  reflect::Any* ps = &self;
  EXPECT_EQ(blurt::Sprintf("%v", ps), "<**><shown>");
  EXPECT_EQ(blurt::Sprintf("%+v", ps), "<**>(" + Hex(&self) + "->" + Hex(&self) + ")<shown>");
}

TEST(FormatTest, SiblingPointersToOneTargetAreBothShown) {
  P target;
  testtypes::Twins t{&target, &target};
  // Both fields point at one target and both print it in full, so only a target already on the
  // current path counts as shown, not one seen in a sibling.
  EXPECT_EQ(blurt::Sprintf("%v", t), "{<*>{1 x} <*>{1 x}}");
}

TEST(FormatTest, OneFormatterServesSeveralDirectives) {
  N n;
  n.Next = &n;
  N* pn = &n;
  blurt::Formatter f = blurt::NewFormatter(pn);
  // Reusing f for three directives gives the same cycle text each time, so nothing recorded during
  // one rendering carries into the next.
  EXPECT_EQ(strfmt::Sprintf("%v|%v|%#v", f, f, f),
            "<*>{<*><shown>}|<*>{<*><shown>}|(*testtypes.N){Next:(*testtypes.N)<shown>}");
}

TEST(FormatTest, MaxDepthCutsContainers) {
  std::vector<std::vector<int>> nested = {{1}, {2}};
  P p;
  std::map<std::string, P> m = {{"k", p}};
  blurt::ConfigState one;
  one.MaxDepth = 1;
  blurt::ConfigState none;
  none.MaxDepth = 0;
  blurt::ConfigState negative;
  negative.MaxDepth = -1;
  // MaxDepth 1 prints the top container's items and cuts their contents with "<max>"; 0 sets no
  // limit; -1 cuts even the top value's contents, for records as well.
  Check({
      {"MaxDepth 1", one.Sprintf("%v", nested), "[[<max>] [<max>]]"},
      {"MaxDepth 1 map", one.Sprintf("%v", m), "map[k:{<max>}]"},
      {"MaxDepth 0", none.Sprintf("%v", nested), "[[1] [2]]"},
      {"MaxDepth -1", negative.Sprintf("%v", nested), "[<max>]"},
      {"MaxDepth -1 record", negative.Sprintf("%#v", p), "(testtypes.P){<max>}"},
  });
}

TEST(FormatTest, VeryDeepValuesStopAtTheNestingLimit) {
  auto root = std::make_unique<testtypes::Deep>();
  testtypes::Deep* at = root.get();
  // Builds a chain of 3001 records, far past kNestingLimit, so the cut comes from that limit
  // rather than from the chain running out.
  for (int i = 0; i < 3000; ++i) {
    at->Next = std::make_unique<testtypes::Deep>();
    at = at->Next.get();
  }
  const std::string out = blurt::Sprintf("%v", *root);
  // The records up to the limit, and the one whose contents are cut.
  EXPECT_EQ(std::count(out.begin(), out.end(), '{'), blurt::internal::kNestingLimit + 1);
  EXPECT_NE(out.find("{<max>}"), std::string::npos);
  // Unlink iteratively so that destruction does not recurse 3000 deep.
  while (root->Next)
    root = std::move(root->Next);
}

TEST(FormatTest, OtherVerbsFormatThePlainValue) {
  P p;
  int five = 5;
  std::vector<std::uint8_t> bytes = {0xab, 0x01};
  // For any verb other than v the wrapped value is handed on unchanged, so each case must equal
  // strfmt's own output for the same arguments, flags, width and precision included.
  Check({
      {"%3d", blurt::Sprintf("%3d", 5), strfmt::Sprintf("%3d", 5)},
      {"%-4d|", blurt::Sprintf("%-4d|", 5), strfmt::Sprintf("%-4d|", 5)},
      {"%05d", blurt::Sprintf("%05d", -5), strfmt::Sprintf("%05d", -5)},
      {"% +6.2f", blurt::Sprintf("% +6.2f", 3.14159), strfmt::Sprintf("% +6.2f", 3.14159)},
      {"%#x", blurt::Sprintf("%#x", 255), strfmt::Sprintf("%#x", 255)},
      {"%X bytes", blurt::Sprintf("%X", bytes), strfmt::Sprintf("%X", bytes)},
      {"%q", blurt::Sprintf("%q", std::string("a\"b")), strfmt::Sprintf("%q", std::string("a\"b"))},
      {"%s record", blurt::Sprintf("%s", p), strfmt::Sprintf("%s", p)},
      {"%d pointer", blurt::Sprintf("%d", &five), strfmt::Sprintf("%d", &five)},
      {"%e", blurt::Sprintf("%.3e", 1234.5), strfmt::Sprintf("%.3e", 1234.5)},
      {"%d of nothing", blurt::Sprintf("%d", nullptr), strfmt::Sprintf("%d", nullptr)},
      {"%d of a string", blurt::Sprintf("%d", "hi"), strfmt::Sprintf("%d", "hi")},
      {"%c", blurt::Sprintf("%c", 0x263A), strfmt::Sprintf("%c", 0x263A)},
  });
  // The literal expectations also pin down strfmt's padding and sign handling.
  EXPECT_EQ(blurt::Sprintf("%3d", 5), "  5");
  EXPECT_EQ(blurt::Sprintf("%+.1f", 2.0), "+2.0");
}

TEST(FormatTest, WidthAndPrecisionAreIgnoredUnderV) {
  // Width, precision and the zero flag have no effect under v.
  Check({
      {"%8v", blurt::Sprintf("%8v", 5), "5"},
      {"%-8v", blurt::Sprintf("%-8v|", 5), "5|"},
      {"%08v", blurt::Sprintf("%08v", 5), "5"},
      {"%.2v", blurt::Sprintf("%.2v", std::string("abcdef")), "abcdef"},
      // Every argument is wrapped, a '*' width too, so the facility finds no
      // number there.
      {"%*v", blurt::Sprintf("%*v", 6, 5), "%!(BADWIDTH)5"},
  });
}

TEST(FormatTest, MethodTexts) {
  testtypes::Stringer s{3};
  testtypes::Both both;
  testtypes::Thrower thrower;
  testtypes::HoldsHidden hh;
  blurt::ConfigState noMethods;
  noMethods.DisableMethods = true;
  blurt::ConfigState cont;
  cont.ContinueOnMethod = true;
  std::vector<testtypes::Stringer> list = {{1}, {2}};
  // Methods replace a value's rendering, and Both shows its error text rather than its String.
  // DisableMethods falls back to the fields, and ContinueOnMethod puts the method text in
  // parentheses before them. A throwing method is reported as "(PANIC=...)" followed by the
  // fields.
  Check({
      {"%v", blurt::Sprintf("%v", s), "stringer-3"},
      {"%#v", blurt::Sprintf("%#v", s), "(testtypes.Stringer)stringer-3"},
      {"error text first", blurt::Sprintf("%v", both), "error-text"},
      {"elements", blurt::Sprintf("%v", list), "[stringer-1 stringer-2]"},
      {"non-public fields", blurt::Sprintf("%v", hh), "{stringer-1 stringer-2}"},
      {"DisableMethods", noMethods.Sprintf("%+v", s), "{n:3}"},
      {"ContinueOnMethod", cont.Sprintf("%v", s), "(stringer-3) {3}"},
      {"fault in the method", blurt::Sprintf("%v", thrower), "(PANIC=kaboom){false}"},
  });
}

TEST(FormatTest, PrintFamilySpacingAndResults) {
  blurt::ConfigState cs;
  const std::string x = "x", y = "y";
  EXPECT_EQ(cs.Sprint(x, y), "x y") << "formatters are never strings";
  EXPECT_EQ(cs.Sprint("x", "y"), "x y");
  EXPECT_EQ(cs.Sprintln(1, 2), "1 2\n");
  EXPECT_EQ(cs.Sprint(), "");
  EXPECT_EQ(cs.Sprintf("%v and %#v", 1, 2), "1 and (int)2");

  strfmt::StringWriter w;
  // Each F-call returns the bytes it wrote: "1 a" is 3, "|{A:1 B:x}|" is 11 and "2\n" is 2.
  EXPECT_EQ(cs.Fprint(w, 1, "a"), 3u);
  EXPECT_EQ(cs.Fprintf(w, "|%+v|", P{}), 11u);
  EXPECT_EQ(cs.Fprintln(w, 2), 2u);
  EXPECT_EQ(w.str(), "1 a|{A:1 B:x}|2\n");

  // Errorf renders with the same rules and returns a non-empty error whose text is the rendered
  // string.
  reflect::error err = cs.Errorf("bad %v", P{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "bad {1 x}");

  testing::internal::CaptureStdout();
  std::size_t n1 = cs.Print(1, 2);
  std::size_t n2 = cs.Printf("|%#v|", 3);
  std::size_t n3 = cs.Println("z");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 2|(int)3|z\n");
  // Bytes from the three stdout calls: "1 2" is 3, "|(int)3|" is 8 and "z\n" is 2, 13 in all.
  EXPECT_EQ(n1 + n2 + n3, 13u);
}

TEST(FormatTest, ConvertArgsWrapsEveryArgument) {
  blurt::ConfigState cs;
  // MaxDepth -1 makes the config visible in the output: its formatters cut the vector to
  // "[<max>]", while the package-level convertArgs uses the defaults and prints "[1]".
  cs.MaxDepth = -1;
  std::vector<int> v = {1};
  const int four = 4;  // an Arg refers to its value, which must outlive it
  const std::array<strfmt::Arg, 3> args = {strfmt::Arg(v), strfmt::Arg(nullptr), strfmt::Arg(four)};
  std::vector<blurt::Formatter> fs = cs.convertArgs(args);
  // One formatter is produced per Arg, in order, the nullptr argument included.
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(strfmt::Sprint(fs[0], fs[1], fs[2]), "[<max>] <nil> 4");
  std::vector<blurt::Formatter> gs = blurt::convertArgs(args);
  EXPECT_EQ(strfmt::Sprintf("%v %#v", gs[0], gs[1]), "[1] (interface {})<nil>");
}

TEST(FormatTest, FormattersKeepTemporariesAndReadHandles) {
  // A temporary is copied into the formatter, so the formatter may outlive
  // the expression that made it.
  blurt::Formatter f = blurt::NewFormatter(std::vector<std::string>{"a", "b"});
  // The "[]string" type in the output shows the copied vector kept its element type.
  EXPECT_EQ(strfmt::Sprintf("%#v", f), "([]string)[a b]");
  P p;
  // A Value handle is formatted as the value it refers to, and an empty handle prints "<invalid>".
  EXPECT_EQ(blurt::Sprintf("%+v", reflect::Value::Of(reflect::Ref(p))), "{A:1 B:x}");
  EXPECT_EQ(blurt::Sprintf("%v", reflect::Value()), "<invalid>");
  reflect::Any held(p);
  EXPECT_EQ(strfmt::Sprintf("%v", blurt::NewFormatter(held)), "{1 x}");
  EXPECT_EQ(strfmt::Sprintf("%v", blurt::NewFormatter(reflect::Ref(held))), "{1 x}")
      << "a slot at the top passes on what it holds";
  // A formatter wrapped again still prints itself.
  EXPECT_EQ(blurt::Sprintf("%v", blurt::NewFormatter(5)), "5");
}

TEST(FormatTest, SortKeysOrdersMapEntries) {
  std::unordered_map<int, int> m;
  for (int i = 0; i < 20; ++i)
    m[i] = i;
  blurt::ConfigState cs;
  cs.SortKeys = true;
  std::string want = "map[";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) want += ' ';
    want += std::to_string(i) + ":" + std::to_string(i);
  }
  want += ']';
  // With SortKeys the 20 int keys come out in numeric order, so 10 follows 9 rather than 1,
  // whatever order the hash map holds them in.
  EXPECT_EQ(cs.Sprintf("%v", m), want);
}

// ---- BlurtKeys: map keys ordered by their "%#v" texts under Config ------------

// Handles on the elements of `keys`, as a map gives its keys.
template <class K>
std::vector<reflect::Value> Handles(std::vector<K>& keys) {
  std::vector<reflect::Value> values;
  // Each handle is taken by Index from a handle on the vector itself, rather than made from a copy
  // of the element.
  reflect::Value seq = reflect::Value::Of(reflect::Ref(keys));
  for (std::size_t i = 0; i < keys.size(); ++i)
    values.push_back(seq.Index(i));
  return values;
}

TEST(BlurtKeysTest, RecordKeysWithoutMethodsOrderByTheirTexts) {
  std::vector<fmttypes::RecKey> keys = {{2, "x"}, {10, "y"}, {3, "a"}};
  blurt::ConfigState cs;
  cs.BlurtKeys = true;
  std::vector<reflect::Value> values = Handles(keys);
  // newValuesSorter fills strings with one %#v text per key, in the input order, only when
  // BlurtKeys is set.
  blurt::internal::valuesSorter s = blurt::internal::newValuesSorter(values, cs);
  ASSERT_TRUE(s.strings.has_value());
  // As text, "(int)10" precedes "(int)2" because '1' sorts before '2'.
  EXPECT_EQ(*s.strings, (Texts{"(fmttypes.RecKey){A:(int)2 B:(string)x}",
                               "(fmttypes.RecKey){A:(int)10 B:(string)y}",
                               "(fmttypes.RecKey){A:(int)3 B:(string)a}"}));

  // End to end: the texts order "10" before "2", unlike the map itself.
  std::map<fmttypes::RecKey, int> m = {{{2, "x"}, 1}, {{10, "y"}, 2}, {{3, "a"}, 3}};
  cs.SortKeys = true;
  // SortKeys with BlurtKeys orders the entries by those texts, giving 10, 2, 3, and the Sdump
  // output follows the same order.
  EXPECT_EQ(cs.Sprintf("%v", m), "map[{10 y}:2 {2 x}:1 {3 a}:3]");
  const std::string dump = cs.Sdump(m);
  EXPECT_LT(dump.find("(int) 10"), dump.find("(int) 2"));
  EXPECT_LT(dump.find("(int) 2"), dump.find("(int) 3"));

  blurt::ConfigState off;
  // A default config has BlurtKeys off, so no texts are made.
  EXPECT_FALSE(blurt::internal::newValuesSorter(values, off).strings.has_value());
}

TEST(BlurtKeysTest, InterfaceKeysOrderByTheTextsOfWhatTheyHold) {
  std::vector<reflect::Any> keys = {reflect::Any(3), reflect::Any(std::string("b")),
                                    reflect::Any(1)};
  blurt::ConfigState cs;
  cs.BlurtKeys = true;
  std::vector<reflect::Value> values = Handles(keys);
  ASSERT_EQ(values[0].kind(), reflect::Kind::Interface);
  blurt::internal::valuesSorter s = blurt::internal::newValuesSorter(values, cs);
  ASSERT_TRUE(s.strings.has_value());
  // The texts are those of the held values, and "(int)" sorts before "(string)", so the order is
  // 1, 3, b.
  EXPECT_EQ(*s.strings, (Texts{"(int)3", "(string)b", "(int)1"}));
  blurt::internal::sortValues(values, cs);
  Texts order;
  for (const auto& v : values)
    order.push_back(blurt::Sprintf("%v", v));
  EXPECT_EQ(order, (Texts{"1", "3", "b"}));
}

TEST(BlurtKeysTest, TextsFollowConfigNotTheSortsSettings) {
  std::vector<fmttypes::OuterKey> keys = {{{1}}, {{2}}};
  blurt::ConfigState cs;
  cs.BlurtKeys = true;
  // DisableMethods and MaxDepth -1 do not reach the texts: Inner's String still appears and the
  // record is not cut.
  cs.DisableMethods = true;
  cs.MaxDepth = -1;
  std::vector<reflect::Value> values = Handles(keys);
  blurt::internal::valuesSorter s = blurt::internal::newValuesSorter(values, cs);
  ASSERT_TRUE(s.strings.has_value());
  EXPECT_EQ(*s.strings, (Texts{"(fmttypes.OuterKey){In:(fmttypes.Inner)z}",
                               "(fmttypes.OuterKey){In:(fmttypes.Inner)a}"}));
  blurt::internal::sortValues(values, cs);
  // The text ending in "a" belongs to id 2, so id 2 comes first after sorting.
  EXPECT_EQ(values[0].Field(0).Field(0).Int(), 2);
  EXPECT_EQ(values[1].Field(0).Field(0).Int(), 1);
}

TEST(BlurtKeysTest, ContinueOnMethodUsesTheTypedTexts) {
  std::vector<fmttypes::MKey> keys = {{1}, {3}, {2}};
  blurt::ConfigState cs;
  cs.ContinueOnMethod = true;
  cs.BlurtKeys = true;
  std::vector<reflect::Value> values = Handles(keys);
  blurt::internal::valuesSorter s = blurt::internal::newValuesSorter(values, cs);
  ASSERT_TRUE(s.strings.has_value());
  // With ContinueOnMethod the texts hold the type and the String result but no fields; sorted by
  // text, h, i, j, the ids run 3, 2, 1.
  EXPECT_EQ(*s.strings, (Texts{"(fmttypes.MKey)j", "(fmttypes.MKey)h", "(fmttypes.MKey)i"}));
  blurt::internal::sortValues(values, cs);
  Texts ids;
  for (const auto& v : values)
    ids.push_back(std::to_string(v.Field(0).Int()));
  EXPECT_EQ(ids, (Texts{"3", "2", "1"}));

  cs.BlurtKeys = false;
  // Turning BlurtKeys off drops the texts even while ContinueOnMethod stays set.
  EXPECT_FALSE(blurt::internal::newValuesSorter(values, cs).strings.has_value());
}

// What a bridge to a format library renders for each option text, through
// format(text, formatter) with that library.
template <class Format>
void CheckOptions(Format format) {
  P p;
  int five = 5;
  int* pf = &five;
  const std::string a = Hex(&five);
  // The option text selects the directive: none is %v, "+" is %+v, "#" is %#v, and "#" with "+" in
  // either order is %#+v.
  Check({
      {"{}", format("{}", blurt::NewFormatter(p)), "{1 x}"},
      {"{:+}", format("{:+}", blurt::NewFormatter(p)), "{A:1 B:x}"},
      {"{:#}", format("{:#}", blurt::NewFormatter(p)), "(testtypes.P){A:(int)1 B:(string)x}"},
      {"{:#+} pointer", format("{:#+}", blurt::NewFormatter(pf)), "(*int)(" + a + ")5"},
      {"{:+#} pointer", format("{:+#}", blurt::NewFormatter(pf)), "(*int)(" + a + ")5"},
      {"{:+} pointer", format("{:+}", blurt::NewFormatter(pf)), "<*>(" + a + ")5"},
      {"inside text", format("<{}>", blurt::NewFormatter(std::vector<int>{1, 2})), "<[1 2]>"},
  });
}

// The option texts the bridges refuse.
constexpr const char* kRefusedOptions[] = {"{:x}", "{:10}", "{:++}", "{:##}", "{:<}", "{:+x}"};

#if KD_HAVE_FMT

TEST(FmtTest, OptionsChooseTheRendering) {
  CheckOptions([](const char* text, const blurt::Formatter& f) {
    // fmt::runtime defers checking the option text to the call, so a refused option surfaces as a
    // thrown format_error.
    return fmt::format(fmt::runtime(text), f);
  });
  P p;
  blurt::ConfigState cs;
  cs.MaxDepth = -1;
  const blurt::Formatter f = cs.NewFormatter(p);
  // A formatter made from cs keeps MaxDepth -1 when rendered through fmt, under both the plain and
  // the "#" options.
  EXPECT_EQ(fmt::format("{} {:#}", f, f), "{<max>} (testtypes.P){<max>}");
}

TEST(FmtTest, OtherOptionsAreRefused) {
  const blurt::Formatter f = blurt::NewFormatter(5);
  for (const char* text : kRefusedOptions) {
    SCOPED_TRACE(text);
    EXPECT_THROW(static_cast<void>(fmt::format(fmt::runtime(text), f)), fmt::format_error);
  }
}

#endif  // KD_HAVE_FMT

#if BLURT_HAS_STD_FORMAT

TEST(StdFormatTest, OptionsChooseTheRendering) {
  CheckOptions([](const char* text, const blurt::Formatter& f) {
    // std::vformat takes the option text at run time, so a refused option throws std::format_error
    // instead of failing to compile.
    return std::vformat(text, std::make_format_args(f));
  });
}

TEST(StdFormatTest, OtherOptionsAreRefused) {
  const blurt::Formatter f = blurt::NewFormatter(5);
  for (const char* text : kRefusedOptions) {
    SCOPED_TRACE(text);
    EXPECT_THROW(static_cast<void>(std::vformat(text, std::make_format_args(f))),
                 std::format_error);
  }
}

#else

TEST(StdFormatTest, OptionsChooseTheRendering) {
  // Reports the std::format checks as skipped when the bridge is not available.
  GTEST_SKIP() << "this standard library has no usable <format> (GCC 12's libstdc++ has none; "
                  "Debian 12's libc++ 14 leaves it switched off)";
}

#endif  // BLURT_HAS_STD_FORMAT

}  // namespace
