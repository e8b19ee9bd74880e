/*
 * Tests the exact text of the dump for scalars, strings, sequences, maps, arrays, pointers and
 * chains of them, cycles, byte hex dumps, interface slots, depth limits, channels, record text
 * fields and indentation. Each test builds values and renders them with Sdump, either on the
 * package default or on a ConfigState it adjusts. Most compare against the full expected text,
 * often through a table of cases under SCOPED_TRACE. Expected addresses are built with Hex so
 * pointer output can be matched exactly. Link builds a deep chain used to check that every indent
 * unit gives the same layout.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "strfmt/text.h"
#include "test_types.h"

namespace testtypes {

// A chain of records, each with a text, data and the next link: a value as
// deep as one likes with every kind of field the dump writes in one piece.
struct Link {
  // An empty Next ends the chain; a vector lets a record hold further Links by value.
  std::string Text;
  std::vector<std::uint8_t> Data;
  std::vector<Link> Next;
};
REFLECT_RECORD(testtypes, Link, (), (Text, Data, Next))

}  // namespace testtypes

namespace {

using testtypes::N;
using testtypes::P;

TEST(DumpTest, ConfigDumpsExactly) {
  // The default configuration dumps its own fields in declaration order, each with its default
  // value.
  EXPECT_EQ(blurt::Sdump(blurt::Config),
            "(blurt.ConfigState) {\n"
            " Indent: (string) (len=1) \" \",\n"
            " MaxDepth: (int) 0,\n"
            " DisableMethods: (bool) false,\n"
            " DisablePointerMethods: (bool) false,\n"
            " DisablePointerAddresses: (bool) false,\n"
            " DisableCapacities: (bool) false,\n"
            " ContinueOnMethod: (bool) false,\n"
            " SortKeys: (bool) false,\n"
            " BlurtKeys: (bool) false\n"
            "}\n");
}

TEST(DumpTest, EntryPointsWriteOneBlockPerArgument) {
  // With no arguments the dump is empty. A null pointer and an empty Any both show as an interface
  // holding nil.
  EXPECT_EQ(blurt::Sdump(), "");
  EXPECT_EQ(blurt::Sdump(5), "(int) 5\n");
  EXPECT_EQ(blurt::Sdump(1, true), "(int) 1\n(bool) true\n");
  EXPECT_EQ(blurt::Sdump(nullptr), "(interface {}) <nil>\n");
  EXPECT_EQ(blurt::Sdump(reflect::Any()), "(interface {}) <nil>\n");
  strfmt::StringWriter w;
  // Fdump writes the same block to a writer that Sdump returns.
  blurt::Fdump(w, 5);
  EXPECT_EQ(w.str(), "(int) 5\n");
}

TEST(DumpTest, Scalars) {
  // An empty std::function is expected to show as a nil func.
  std::function<void()> nullFunc;
  std::vector<int>* nullSlicePtr = nullptr;
  (void)nullSlicePtr;
  struct Case {
    std::string got, want;
  };
  // A zero Uintptr shows as nil and a nonzero one in hex. The empty string omits its length, and a
  // C string literal dumps as a string.
  const Case cases[] = {
      {blurt::Sdump(-5), "(int) -5\n"},
      {blurt::Sdump(true), "(bool) true\n"},
      {blurt::Sdump(reflect::Uintptr{0}), "(uintptr) <nil>\n"},
      {blurt::Sdump(reflect::Uintptr{255}), "(uintptr) 0xff\n"},
      {blurt::Sdump(nullFunc), "(func()) <nil>\n"},
      {blurt::Sdump(std::string("abc")), "(string) (len=3) \"abc\"\n"},
      {blurt::Sdump("abc"), "(string) (len=3) \"abc\"\n"},
      {blurt::Sdump(std::string()), "(string) \"\"\n"},
      {blurt::Sdump(1.5f), "(float32) 1.5\n"},
      {blurt::Sdump(std::complex<double>(1, -2)), "(complex128) (1-2i)\n"},
      {blurt::Sdump(std::uint64_t{18446744073709551615u}), "(uint64) 18446744073709551615\n"},
      {blurt::Sdump(reflect::UnsafePointer{}), "(unsafe.Pointer) <nil>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(DumpTest, SequencesShowLengthCapacityAndNil) {
  // A disengaged optional stands for a nil slice or map. An empty vector shows neither len nor
  // cap, unless it has spare capacity, when only cap is shown.
  std::optional<std::vector<int>> nilSlice;
  std::optional<std::map<std::string, int>> nilMap;
  std::vector<int> empty;
  std::vector<int> room;
  room.reserve(5);
  std::vector<int> two = {1, 2};
  std::map<std::string, int> m = {{"a", 1}};
  std::array<int, 3> arr = {1, 2, 3};
  // Empty arrays of every element size: an empty std::array still takes a
  // byte, which is no element.
  std::array<int, 0> noInts{};
  // Element types of different sizes each dump as an empty [0]T block.
  std::array<std::uint8_t, 0> noBytes{};
  std::array<char, 0> noChars{};
  std::array<bool, 0> noBools{};
  // Two bytes fill two hex columns, and 45 spaces pad to where the character gutter starts. Bytes
  // with no printable form show as '.'.
  std::array<std::uint8_t, 2> twoBytes = {0xab, 0xcd};
  blurt::ConfigState noCap;
  noCap.DisableCapacities = true;
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {blurt::Sdump(nilSlice), "([]int) <nil>\n"},
      {blurt::Sdump(nilMap), "(map[string]int) <nil>\n"},
      {blurt::Sdump(empty), "([]int) {\n}\n"},
      {blurt::Sdump(room), "([]int) (cap=5) {\n}\n"},
      {noCap.Sdump(room), "([]int) {\n}\n"},
      {blurt::Sdump(two), "([]int) (len=2 cap=2) {\n (int) 1,\n (int) 2\n}\n"},
      {blurt::Sdump(m), "(map[string]int) (len=1) {\n (string) (len=1) \"a\": (int) 1\n}\n"},
      {blurt::Sdump(arr), "([3]int) (len=3 cap=3) {\n (int) 1,\n (int) 2,\n (int) 3\n}\n"},
      {blurt::Sdump(noInts), "([0]int) {\n}\n"},
      {blurt::Sdump(noBytes), "([0]uint8) {\n}\n"},
      {blurt::Sdump(noChars), "([0]char) {\n}\n"},
      {blurt::Sdump(noBools), "([0]bool) {\n}\n"},
      {blurt::Sdump(twoBytes),
       "([2]uint8) (len=2 cap=2) {\n 00000000  ab cd" + std::string(45, ' ') + "|..|\n}\n"},
      {blurt::Sprintf("%v %v", noBytes, noInts), "[] []"},
      {blurt::Sdump(std::u8string(u8"h\u00e9\"")), "(string) (len=4) \"h\u00e9\\\"\"\n"},
      {blurt::Sdump(std::u8string_view(u8"")), "(string) \"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(DumpTest, PointersShowTheirChain) {
  int five = 5;
  int* p = &five;
  int** pp = &p;
  int* nullp = nullptr;
  int** toNull = &nullp;
  reflect::Any emptySlot;
  reflect::Any* toSlot = &emptySlot;
  // A pointer to an Any holding 5 dumps as *int, so the slot is looked through. A pointer to an
  // empty slot dumps as *interface {}.
  reflect::Any five_slot = 5;
  reflect::Any* toFive = &five_slot;
  blurt::ConfigState noAddr;
  noAddr.DisablePointerAddresses = true;
  struct Case {
    std::string got, want;
  };
  // Each pointer level adds an address, joined by "->", before the value that is finally reached.
  const Case cases[] = {
      {blurt::Sdump(p), "(*int)(" + Hex(&five) + ")(5)\n"},
      {noAddr.Sdump(p), "(*int)(5)\n"},
      {blurt::Sdump(nullp), "(*int)(<nil>)\n"},
      {blurt::Sdump(pp), "(**int)(" + Hex(&p) + "->" + Hex(&five) + ")(5)\n"},
      {blurt::Sdump(toNull), "(**int)(" + Hex(&nullp) + ")(<nil>)\n"},
      {blurt::Sdump(toSlot), "(*interface {})(" + Hex(&emptySlot) + ")(<nil>)\n"},
      {blurt::Sdump(toFive), "(*int)(" + Hex(&five_slot) + ")(5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(DumpTest, CircularPointersAreShownOnce) {
  N n;
  // Following Next reaches n again, and that repeat shows its address with <already shown>.
  n.Next = &n;
  EXPECT_EQ(blurt::Sdump(&n), "(*testtypes.N)(" + Hex(&n) + ")({\n Next: (*testtypes.N)(" +
                                  Hex(&n) + ")(<already shown>)\n})\n");

  reflect::Any self;
  self = &self;
  reflect::Any* sp = &self;
  EXPECT_EQ(blurt::Sdump(sp),
            "(**interface {})(" + Hex(&self) + "->" + Hex(&self) + ")(<already shown>)\n");

  // Siblings pointing at one target are both written in full.
  P target;
  testtypes::Twins twins{&target, &target};
  std::string out = blurt::Sdump(twins);
  // Only a repeat along the path being walked is marked, not a target already seen elsewhere in
  // the dump.
  EXPECT_EQ(out.find("<already shown>"), std::string::npos) << out;
  EXPECT_EQ(out,
            "(testtypes.Twins) {\n"
            " A: (*testtypes.P)(" +
                Hex(&target) +
                ")({\n"
                "  A: (int) 1,\n"
                "  B: (string) (len=1) \"x\"\n"
                " }),\n"
                " B: (*testtypes.P)(" +
                Hex(&target) +
                ")({\n"
                "  A: (int) 1,\n"
                "  B: (string) (len=1) \"x\"\n"
                " })\n"
                "}\n");
}

TEST(DumpTest, ByteSequencesAreHexDumps) {
  testtypes::Bytes b{{'h', 'e', 'l', 'l', 'o'}};
  // Shrinking makes capacity equal length, matching cap=5 in the expected text.
  b.Data.shrink_to_fit();
  EXPECT_EQ(blurt::Sdump(b),
            "(testtypes.Bytes) {\n"
            " Data: ([]uint8) (len=5 cap=5) {\n"
            "  00000000  68 65 6c 6c 6f                                    |hello|\n"
            " }\n"
            "}\n");

  std::vector<std::uint8_t> twenty(20);
  for (int i = 0; i < 20; ++i)
    twenty[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x41 + i);
  // 16 bytes go on each hex line, so the second line starts at offset 16, written 00000010, and
  // holds the last 4.
  EXPECT_EQ(blurt::Sdump(twenty),
            "([]uint8) (len=20 cap=20) {\n"
            " 00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n"
            " 00000010  51 52 53 54                                       |QRST|\n"
            "}\n");

  // C characters and a declared byte type are converted to bytes first.
  std::vector<char> chars = {'h', 'i', '\n'};
  EXPECT_EQ(blurt::Sdump(chars),
            "([]char) (len=3 cap=3) {\n"
            " 00000000  68 69 0a                                          |hi.|\n"
            "}\n");
  std::vector<testtypes::MyByte> mine = {testtypes::MyByte{1}};
  EXPECT_EQ(blurt::Sdump(mine),
            "([]testtypes.MyByte) (len=1 cap=1) {\n"
            " 00000000  01                                                |.|\n"
            "}\n");

  // Behind a non-public field, through the hidden-value access.
  testtypes::Hidden h({1, 2, 3, 4}, "t");
  EXPECT_EQ(blurt::Sdump(h),
            "(testtypes.Hidden) {\n"
            " quad_: ([4]uint8) (len=4 cap=4) {\n"
            "  00000000  01 02 03 04                                       |....|\n"
            " },\n"
            " text_: (string) (len=1) \"t\"\n"
            "}\n");
}

TEST(DumpTest, InterfaceSlotsShowWhatTheyHold) {
  // The unset Err field shows as an error holding nil.
  testtypes::Slots s;
  s.X = 5;
  EXPECT_EQ(blurt::Sdump(s),
            "(testtypes.Slots) {\n"
            " Err: (error) <nil>,\n"
            " X: (int) 5\n"
            "}\n");
  std::vector<reflect::Any> xs = {1, reflect::Any()};
  EXPECT_EQ(blurt::Sdump(xs),
            "([]interface {}) (len=2 cap=2) {\n (int) 1,\n (interface {}) <nil>\n}\n");
}

TEST(DumpTest, MaxDepthCutsContainers) {
  std::vector<std::vector<int>> v = {{1}};
  // A MaxDepth of 1 shows the outer container and one nested level, and replaces the contents of
  // the inner one with the marker. A negative MaxDepth cuts at the first level.
  blurt::ConfigState one;
  one.MaxDepth = 1;
  EXPECT_EQ(one.Sdump(v),
            "([][]int) (len=1 cap=1) {\n"
            " ([]int) (len=1 cap=1) {\n"
            "  <max depth reached>\n"
            " }\n"
            "}\n");
  blurt::ConfigState negative;
  negative.MaxDepth = -1;
  EXPECT_EQ(negative.Sdump(v), "([][]int) (len=1 cap=1) {\n <max depth reached>\n}\n");
}

TEST(DumpTest, VeryDeepValuesAreCutInsteadOfOverflowingTheStack) {
  testtypes::Deep root;
  testtypes::Deep* at = &root;
  // 100000 links deep under the default MaxDepth of 0, yet the output must still hold a depth
  // marker, so a limit applies without any configured depth.
  for (int i = 0; i < 100000; ++i) {
    at->Next = std::make_unique<testtypes::Deep>();
    at = at->Next.get();
  }
  std::string out = blurt::Sdump(root);
  EXPECT_NE(out.find("<max depth reached>"), std::string::npos);
  // Unlink iteratively: the default destructor would recurse as deeply.
  std::unique_ptr<testtypes::Deep> next = std::move(root.Next);
  while (next)
    next = std::move(next->Next);
}

TEST(DumpTest, NaNMapKeyHasNoValue) {
  std::map<double, int> m = {{std::nan(""), 1}};
  // A map with a single NaN key is expected to show <invalid> in place of its value.
  EXPECT_EQ(blurt::Sdump(m),
            "(map[float64]int) (len=1) {\n"
            " (float64) NaN: <invalid>\n"
            "}\n");
  // Nested one level, the closing brace keeps its indentation.
  std::vector<std::map<double, int>> nested = {m};
  EXPECT_EQ(blurt::Sdump(nested),
            "([]map[float64]int) (len=1 cap=1) {\n"
            " (map[float64]int) (len=1) {\n"
            "  (float64) NaN: <invalid>\n"
            " }\n"
            "}\n");
}

TEST(DumpTest, ChannelsShowQueueAndAddress) {
  // Capacity 2 with one element sent gives len=1 cap=2, followed by the channel's id in hex.
  auto ch = reflect::Chan<int>::Make(2);
  ASSERT_TRUE(ch.TrySend(1));
  EXPECT_EQ(blurt::Sdump(ch), "(chan int) (len=1 cap=2) " + Hex(ch.id()) + "\n");
  reflect::Chan<int> nilChan;
  EXPECT_EQ(blurt::Sdump(nilChan), "(chan int) <nil>\n");
}

// A record's text field is written in one piece, its length's digits in
// place: lengths at each change of digit count, texts that need quoting
// (the general path) and one longer than the dump's buffer.
TEST(DumpTest, RecordTextFieldsOfEveryLengthForm) {
  // The lengths sit at each change of digit count, plus 70000, which exceeds the dump's buffer.
  for (std::size_t n : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 1001, 70000}) {
    for (bool plain : {true, false}) {
      std::string text(n, 'q');
      if (!plain) {
        // The empty text has no last character to turn into a quote, so its quoted form is
        // skipped.
        if (n == 0) continue;
        // Ending the text with a quote forces the escaping path. For example, length 1 becomes a
        // lone quote, expected as strfmt::Quote gives it.
        text[n - 1] = '"';
      }
      SCOPED_TRACE(testing::Message() << "length " << n << (plain ? ", plain" : ", quoted"));
      const std::string quoted = plain ? '"' + text + '"' : strfmt::Quote(text);
      // The empty text carries no length note, as with top-level strings.
      const std::string len = n == 0 ? "" : "(len=" + std::to_string(n) + ") ";
      EXPECT_EQ(blurt::Sdump(P{2, text}),
                "(testtypes.P) {\n A: (int) 2,\n B: (string) " + len + quoted + "\n}\n");
    }
  }
}

TEST(DumpTest, IndentIsTheConfiguredUnit) {
  blurt::ConfigState tabs;
  tabs.Indent = "\t";
  testtypes::Bytes b{{1}};
  b.Data.shrink_to_fit();
  // Each depth adds one tab, so the hex line inside Data sits at two.
  EXPECT_EQ(tabs.Sdump(b),
            "(testtypes.Bytes) {\n"
            "\tData: ([]uint8) (len=1 cap=1) {\n"
            "\t\t00000000  01                                                |.|\n"
            "\t}\n"
            "}\n");
}

TEST(DumpTest, IndentUnitsOfEveryWidthGiveTheSameLayout) {
  // Twelve links deep: indentations from none to over twenty units, of
  // texts, hex dumps (with a short last line) and closing braces.
  testtypes::Link chain{"end", {1, 2, 3}, {}};
  // Each pass wraps the chain built so far as the sole Next, so the outermost link is link11 and
  // "end" is the deepest.
  for (int i = 0; i < 12; ++i)
    chain =
        testtypes::Link{"link" + std::to_string(i), std::vector<std::uint8_t>(20, 0x41), {chain}};
  blurt::ConfigState tabs;
  tabs.Indent = "\t";
  const std::string byTabs = tabs.Sdump(chain);
  const std::string head =
      "(testtypes.Link) {\n"
      "\tText: (string) (len=6) \"link11\",\n"
      "\tData: ([]uint8) (len=20 cap=20) {\n";
  // Checks that the tab rendering starts as expected before using it as the template for the other
  // units.
  ASSERT_EQ(byTabs.substr(0, head.size()), head);
  for (const std::string unit : {"", " ", "--", "12345678"}) {
    SCOPED_TRACE("unit \"" + unit + "\"");
    blurt::ConfigState cs;
    cs.Indent = unit;
    std::string want;
    // Replacing each tab with the unit gives the expected text. This works because no text or data
    // in the chain holds a tab of its own.
    for (char c : byTabs) {
      if (c == '\t') {
        want += unit;
      } else {
        want += c;
      }
    }
    EXPECT_EQ(cs.Sdump(chain), want);
  }
}

}  // namespace
