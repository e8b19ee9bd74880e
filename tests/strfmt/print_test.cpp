/*
 * Checks the string formatter end to end. Sprintf, Sprint, Sprintln and their Writer forms are
 * called on numbers, text, containers, records, pointers and values that have their own String,
 * Error or Format methods, and each result is compared with its expected text. The records in shop
 * are registered through the reflection macros so the printer can walk their fields and find their
 * methods. Recorder and Plain are Formatter hooks that report which flags, width, precision and
 * verb the printer passed on. Most tests feed a list of Case values to Check, which labels each
 * one. The last tests cover the Writer family, StringWriter, and FileWriter over a pipe descriptor
 * and over a stdio stream.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "reflect/reflect.h"
#include "strfmt/strfmt.h"

namespace shop {

struct P {
  int A = 0;
  std::string B;
};
// The last group lists the fields in declaration order, and %+v and %#v print them under these
// names, as in {A:1 B:x}.
REFLECT_RECORD(shop, P, (), (A, B))

struct Stringer {
  int n = 0;
  // Called by %v, %s, %q and %x instead of walking the fields. %d and %#v still print the record
  // structurally, so for n = 3 they give {3} and shop.Stringer{n:3}.
  std::string String() const { return "S" + std::to_string(n); }
};
REFLECT_RECORD(shop, Stringer, (), (n))

struct Both {
  // When both methods exist the printer is expected to prefer Error, so %v gives err!.
  std::string Error() const { return "err!"; }
  std::string String() const { return "str!"; }
};
REFLECT_RECORD(shop, Both, (), ())

struct Boom {
  // The throw is caught by the printer, which writes a PANIC marker naming the String method in
  // place of the value and ignores any width.
  std::string String() const { throw std::runtime_error("boom"); }
};
REFLECT_RECORD(shop, Boom, (), ())

// Prints itself through its own String method: without end.
struct PrintsItself {
  // Each call re-enters Sprintf on the same value, so the chain never ends by itself. The printer
  // is expected to stop it at a nesting limit and report print operations nested too deeply.
  std::string String() const { return strfmt::Sprintf("%v", *this); }
};
REFLECT_RECORD(shop, PrintsItself, (), ())

// A chain of D nested values, each printed by the one above it.
struct Chain {
  int D = 0;
  // Each level wraps the text of the level below in angle brackets, and D = 0 ends the chain, so
  // Chain{3} prints <<<end>>>.
  std::string String() const { return D == 0 ? "end" : strfmt::Sprintf("<%v>", Chain{D - 1}); }
};
REFLECT_RECORD(shop, Chain, (), (D))

struct Holder {
  // A default Any holds nothing, so it prints as <nil>, or as interface {}(nil) under %#v.
  reflect::Any X;
};
REFLECT_RECORD(shop, Holder, (), (X))

struct PtrField {
  // Null by default so the tests can check how a null pointer field prints: <nil> under %+v and
  // (*int)(nil) under %#v.
  int* A = nullptr;
};
REFLECT_RECORD(shop, PtrField, (), (A))

struct Mixed {
  // Fields that are containers print in their own form inside the record braces, for example {[1]
  // map[k:1]}.
  std::vector<int> A;
  std::map<std::string, int> M;
};
REFLECT_RECORD(shop, Mixed, (), (A, M))

class Secret {
  // Shown is listed in the public group and hidden_ in the private one. With n = 1 and n = 2 the
  // expected %v text is {S1 {2}}, so the private field is printed field by field.
  REFLECT_CLASS(shop, Secret, (), (Shown), (hidden_))

 public:
  Stringer Shown{1};

 private:
  Stringer hidden_{2};
};

// Writes "R" and records what the printer told it.
struct Recorder : strfmt::Formatter {
  int Id = 0;
  std::string seen;
  // Builds seen as flags|width|precision|verb, for example 0|8|3|f for %08.3f. It then writes R as
  // its whole output so tests can tell the hook ran.
  void Format(strfmt::State& st, char32_t verb) override {
    seen.clear();
    // Flags are queried in the fixed order -+# 0, so seen lists them in that order whatever order
    // the directive used.
    for (char c : std::string("-+# 0")) {
      if (st.Flag(c)) seen += c;
    }
    seen += '|';
    // An absent width or precision leaves its slot empty, so |||v means no flag, width or
    // precision was given.
    if (auto w = st.Width()) seen += std::to_string(*w);
    seen += '|';
    if (auto p = st.Precision()) seen += std::to_string(*p);
    seen += '|';
    // The cast keeps only the low byte of the verb. For the verb U+00E9 this is the single byte
    // 0xE9 that the hook test expects.
    seen += static_cast<char>(verb);
    st.Write("R");
  }
};
// Id is the one reflected field, which is why %p on a Recorder value prints {0}.
REFLECT_RECORD(shop, Recorder, (), (Id))

struct Wrap {
  // Lets a test check that the hook also runs on a Recorder reached as a field, giving {Inner:R}
  // under %+v.
  Recorder Inner;
};
REFLECT_RECORD(shop, Wrap, (), (Inner))

}  // namespace shop

namespace strfmt {
namespace {

using shop::P;

// One formatted result against its expected text.
struct Case {
  // Label passed to SCOPED_TRACE so a failing comparison names its case. It is mostly the
  // directive itself.
  const char* what;
  std::string got;
  std::string want;
};

// Uses EXPECT rather than ASSERT, so every case is compared even after one fails, each under its
// own trace label.
void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// Builds the expected text of a pointer with the formatter's own %x on its integer value, so the
// pointer expectations depend on integer hex output. A pointer at address 4096 would expect
// 0x1000.
std::string Hex(const void* p) {
  return Sprintf("0x%x", reinterpret_cast<std::uintptr_t>(p));
}

// Sign, padding and precision combine per directive. For %8.5d of -42, the precision first pads
// the digits to 00042, the sign makes -00042, and width 8 adds two leading blanks. Precision 0
// with the value 0 prints no digits at all.
TEST(PrintfTest, IntegersByVerbAndFlags) {
  Check({
      {"%d", Sprintf("%d", -42), "-42"},
      {"%+d", Sprintf("%+d", 5), "+5"},
      {"%+v", Sprintf("%+v", 5), "5"},
      {"%05d", Sprintf("%05d", -42), "-0042"},
      {"%+08d", Sprintf("%+08d", 42), "+0000042"},
      {"% 08d", Sprintf("% 08d", 42), " 0000042"},
      {"% d", Sprintf("% d", 5), " 5"},
      {"%-5d|", Sprintf("%-5d|", 42), "42   |"},
      {"%-010d|", Sprintf("%-010d|", 3), "3         |"},
      {"%.5d", Sprintf("%.5d", 42), "00042"},
      {"%8.5d", Sprintf("%8.5d", -42), "  -00042"},
      {"%.0d of 0", Sprintf("%.0d", 0), ""},
      {"%5.0d| of 0", Sprintf("%5.0d|", 0), "     |"},
      {"%x", Sprintf("%x", -255), "-ff"},
      {"%#x", Sprintf("%#x", 255), "0xff"},
      {"%#X", Sprintf("%#X", 255), "0XFF"},
      {"%#o", Sprintf("%#o", 8), "010"},
      {"%#o of 0", Sprintf("%#o", 0), "0"},
      {"%O", Sprintf("%O", 8), "0o10"},
      {"%#b", Sprintf("%#b", 5), "0b101"},
      {"%b", Sprintf("%b", std::uint8_t{6}), "110"},
      {"%x int8", Sprintf("%x", std::int8_t{-5}), "-5"},
      {"%d int64 min", Sprintf("%d", std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {"%d uint64 max", Sprintf("%d", std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"%#v uint", Sprintf("%#v", 255u), "0xff"},
      {"%#v int", Sprintf("%#v", 255), "255"},
      {"%v uintptr", Sprintf("%v", reflect::Uintptr{255}), "255"},
      {"%v char", Sprintf("%v", 'x'), "120"},
      {"%c", Sprintf("%c", 65), "A"},
      {"%c char", Sprintf("%c", 'x'), "x"},
      {"%c invalid", Sprintf("%c", -1), "\uFFFD"},
      {"%3c|", Sprintf("%3c|", 0xE9), "  \u00e9|"},
      {"%q", Sprintf("%q", 0x78), "'x'"},
      {"%q apostrophe", Sprintf("%q", 0x27), R"('\'')"},
      {"%+q", Sprintf("%+q", 0xE9), R"('\u00e9')"},
      {"%U", Sprintf("%U", 0x1F600), "U+1F600"},
      {"%#U", Sprintf("%#U", 0x78), "U+0078 'x'"},
      {"%#U unprintable", Sprintf("%#U", 0x7F), "U+007F"},
      {"%.6U", Sprintf("%.6U", 0x78), "U+000078"},
  });
}

// The %v cases follow the shortest %g form, which switches to an exponent from 1e6 upward and
// below 1e-4. Width never cuts digits: %08.3e gives the nine characters 1.234e+03 unpadded.
// Infinities take blanks instead of zeros, so %010.3f of +Inf is six blanks and then +Inf.
TEST(PrintfTest, FloatsByVerbAndFlags) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  Check({
      {"%v 1e6", Sprintf("%v", 1e6), "1e+06"},
      {"%v 1e20", Sprintf("%v", 1e20), "1e+20"},
      {"%v 123456789", Sprintf("%v", 123456789.0), "1.23456789e+08"},
      {"%v 123456.5", Sprintf("%v", 123456.5), "123456.5"},
      {"%v 1e-5", Sprintf("%v", 1e-5), "1e-05"},
      {"%v 0.0001", Sprintf("%v", 0.0001), "0.0001"},
      {"%v -0", Sprintf("%v", -0.0), "-0"},
      {"%v float32", Sprintf("%v", 0.1f), "0.1"},
      {"%v float32 1e21", Sprintf("%v", 1e21f), "1e+21"},
      {"%#v", Sprintf("%#v", 1.0), "1"},
      {"%#v float32", Sprintf("%#v", 2.5f), "2.5"},
      {"%g", Sprintf("%g", 100000.0), "100000"},
      {"%.3g", Sprintf("%.3g", 1234.0), "1.23e+03"},
      {"%#g", Sprintf("%#g", 1.5), "1.50000"},
      {"%#.3g", Sprintf("%#.3g", 1.0), "1.00"},
      {"%#.3v", Sprintf("%#.3v", 3.0), "3"},
      {"%.3v", Sprintf("%.3v", 3.14159), "3.14"},
      {"%6.2v|", Sprintf("%6.2v|", 3.14159), "   3.1|"},
      {"%e", Sprintf("%e", 1234.5678), "1.234568e+03"},
      {"%E", Sprintf("%E", 1234.5678), "1.234568E+03"},
      {"%#e", Sprintf("%#e", 1.0), "1.000000e+00"},
      {"%+.2e", Sprintf("%+.2e", 12345.678), "+1.23e+04"},
      {"%08.3e", Sprintf("%08.3e", 1234.5), "1.234e+03"},
      {"%f", Sprintf("%f", 3.14159), "3.141590"},
      {"%F", Sprintf("%F", 2.0), "2.000000"},
      {"%#.0f", Sprintf("%#.0f", 1.0), "1."},
      {"%.0f", Sprintf("%.0f", 2.5), "2"},
      {"%08.3f", Sprintf("%08.3f", -3.14159), "-003.142"},
      {"% f", Sprintf("% f", 1.0), " 1.000000"},
      {"%8.2f|", Sprintf("%8.2f|", 3.14159), "    3.14|"},
      {"%-8.2f|", Sprintf("%-8.2f|", 3.14159), "3.14    |"},
      {"%x", Sprintf("%x", 3.5), "0x1.cp+01"},
      {"%X", Sprintf("%X", -0.1), "-0X1.999999999999AP-04"},
      {"%b", Sprintf("%b", 1.0), "4503599627370496p-52"},
      {"%v NaN", Sprintf("%v", kNaN), "NaN"},
      {"%+v NaN", Sprintf("%+v", kNaN), "NaN"},
      {"%+f NaN", Sprintf("%+f", kNaN), "+NaN"},
      {"% v NaN", Sprintf("% v", kNaN), " NaN"},
      {"%05v Inf", Sprintf("%05v", kInf), " +Inf"},
      {"%+f -Inf", Sprintf("%+f", -kInf), "-Inf"},
      {"%010.3f Inf", Sprintf("%010.3f", kInf), "      +Inf"},
      {"%v complex", Sprintf("%v", std::complex<double>(1, -2)), "(1-2i)"},
      {"%.1f complex", Sprintf("%.1f", std::complex<double>(1, 2)), "(1.0+2.0i)"},
      {"%#v complex64", Sprintf("%#v", std::complex<float>(1, 2)), "(1+2i)"},
      {"%x complex", Sprintf("%x", std::complex<double>(3, 4)), "(0x1.8p+01+0x1p+02i)"},
      {"%d float", Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {"%v long double", Sprintf("%v", 1.5L), "1.5"},
      {"%v long double beyond a double", Sprintf("%v", 1e400L), "1e+400"},
      {"%v long double below a double", Sprintf("%v", -2.5e-400L), "-2.5e-400"},
      {"%-9v| long double beyond a double", Sprintf("%-9v|", 1e400L), "1e+400   |"},
      {"%v long double max", Sprintf("%v", std::numeric_limits<long double>::max()),
       sizeof(long double) > sizeof(double) ? "1.189731495357231765e+4932"
                                            : "1.7976931348623157e+308"},
      {"%v long double in a slice", Sprintf("%v", std::vector<long double>{1e400L}), "[1e+400]"},
  });
}

// Width and precision count characters for text but bytes for %x. So %.2s keeps h and the two-byte
// é, while %.1x keeps the single byte 68. Byte vectors print as text under %s and %q and as
// numbers under %v and %d.
TEST(PrintfTest, TextAndBytes) {
  const std::vector<std::uint8_t> hi = {'h', 'i'};
  Check({
      {"%s", Sprintf("%s", "h\u00e9llo"), "h\u00e9llo"},
      {"%.2s counts characters", Sprintf("%.2s", "h\u00e9llo"), "h\u00e9"},
      {"%6s| counts characters", Sprintf("%6s|", "h\u00e9"), "    h\u00e9|"},
      {"%-6s|", Sprintf("%-6s|", "h\u00e9"), "h\u00e9    |"},
      {"%06s| pads text with blanks", Sprintf("%06s|", "hi"), "    hi|"},
      {"%.3v", Sprintf("%.3v", "abcdef"), "abc"},
      {"%v std::string", Sprintf("%v", std::string("abc")), "abc"},
      {"%s string_view", Sprintf("%s", std::string_view("abc")), "abc"},
      {"%q", Sprintf("%q", "a\"b\\\n\x7f\xff"), R"("a\"b\\\n\u007f\xff")"},
      {"%+q", Sprintf("%+q", "\u00e9\U0001F600"), R"("\u00e9\U0001f600")"},
      {"%#q", Sprintf("%#q", "abc"), "`abc`"},
      {"%#q with backquote", Sprintf("%#q", "a`b"), "\"a`b\""},
      {"%8q|", Sprintf("%8q|", "ab"), "    \"ab\"|"},
      {"%#v", Sprintf("%#v", "abc"), R"("abc")"},
      {"%x", Sprintf("%x", "hi"), "6869"},
      {"% x", Sprintf("% x", "hi"), "68 69"},
      {"%# X", Sprintf("%# X", "hi"), "0X68 0X69"},
      {"%#x", Sprintf("%#x", "hi"), "0x6869"},
      {"%.1x counts bytes", Sprintf("%.1x", "hi"), "68"},
      {"%6x|", Sprintf("%6x|", "hi"), "  6869|"},
      {"%-6x|", Sprintf("%-6x|", "hi"), "6869  |"},
      {"%x empty", Sprintf("%x", ""), ""},
      {"%4x| empty", Sprintf("%4x|", ""), "    |"},
      {"%s bytes", Sprintf("%s", hi), "hi"},
      {"%v bytes", Sprintf("%v", hi), "[104 105]"},
      {"%d bytes", Sprintf("%d", hi), "[104 105]"},
      {"%x bytes", Sprintf("%x", hi), "6869"},
      {"%q bytes", Sprintf("%q", hi), R"("hi")"},
      {"%#v bytes", Sprintf("%#v", std::vector<std::uint8_t>{1, 2}), "[]uint8{0x1, 0x2}"},
      {"%s byte array", Sprintf("%s", std::array<std::uint8_t, 2>{'o', 'k'}), "ok"},
      {"%x char array", Sprintf("%X", std::vector<char>{'\x0f', 'A'}), "0F41"},
      {"%t", Sprintf("%t", true), "true"},
      {"%5t|", Sprintf("%5t|", false), "false|"},
      {"%-7v|", Sprintf("%-7v|", true), "true   |"},
  });
}

// Unordered maps are expected in sorted key order, so these expectations do not depend on hash
// order.
TEST(PrintfTest, Containers) {
  // An optional with no value prints like an empty container under %v, but as a typed nil such as
  // []int(nil) under %#v.
  std::optional<std::vector<int>> nil_slice;
  std::optional<std::map<std::string, int>> nil_map;
  std::unordered_map<double, int> nan_keys = {{std::nan(""), 1}, {2.0, 2}, {-1.0, 3}};
  // Keys sort numerically, so -7 comes first.
  std::unordered_map<int, std::string> ints = {{3, "c"}, {1, "a"}, {2, "b"}, {-7, "z"}};
  std::unordered_map<bool, int> bools = {{true, 1}, {false, 0}};
  Check({
      {"%v slice", Sprintf("%v", std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {"%#v slice", Sprintf("%#v", std::vector<int>{1, 2, 3}), "[]int{1, 2, 3}"},
      {"%v empty slice", Sprintf("%v", std::vector<int>{}), "[]"},
      {"%v nil slice", Sprintf("%v", nil_slice), "[]"},
      {"%#v nil slice", Sprintf("%#v", nil_slice), "[]int(nil)"},
      {"%x ints", Sprintf("%x", std::vector<int>{10, 11}), "[a b]"},
      {"%03d ints", Sprintf("%03d", std::vector<int>{1, 22}), "[001 022]"},
      {"%q strings", Sprintf("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])"},
      {"%v floats", Sprintf("%v", std::vector<double>{1.5, 2}), "[1.5 2]"},
      {"%v array", Sprintf("%v", std::array<bool, 2>{true, false}), "[true false]"},
      {"%#v array", Sprintf("%#v", std::array<bool, 2>{true, false}), "[2]bool{true, false}"},
      {"%v nested", Sprintf("%v", std::vector<std::vector<int>>{{1}, {2, 3}}), "[[1] [2 3]]"},
      {"%v map", Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {"%#v map", Sprintf("%#v", std::map<std::string, int>{{"b", 2}, {"a", 1}}),
       R"(map[string]int{"a":1, "b":2})"},
      {"%v nil map", Sprintf("%v", nil_map), "map[]"},
      {"%#v nil map", Sprintf("%#v", nil_map), "map[string]int(nil)"},
      {"%v int keys in order", Sprintf("%v", ints), "map[-7:z 1:a 2:b 3:c]"},
      {"%v bool keys in order", Sprintf("%v", bools), "map[false:0 true:1]"},
      // A NaN key finds no value; it sorts first.
      {"%v NaN key", Sprintf("%v", nan_keys), "map[NaN:<nil> -1:3 2:2]"},
      {"%#v nested", Sprintf("%#v", std::vector<std::vector<int>>{{1}}), "[][]int{[]int{1}}"},
      {"%v interfaces", Sprintf("%v", std::vector<reflect::Any>{1, reflect::Any(), "a"}),
       "[1 <nil> a]"},
      {"%#v interfaces", Sprintf("%#v", std::vector<reflect::Any>{1, reflect::Any(), "a"}),
       R"([]interface {}{1, interface {}(nil), "a"})"},
  });
}

// A record's verb reaches each field: %s prints the string field but marks the int one, giving
// {%!s(int=1) x}. Pointers to records, slices and maps print as & followed by the pointee.
// Pointers to scalars print their address, which is built here with Hex.
TEST(PrintfTest, RecordsAndPointers) {
  P p{1, "x"};
  int five = 5;
  int* pf = &five;
  int* null_int = nullptr;
  std::vector<int> ints = {1};
  std::map<std::string, int> m = {{"a", 1}};
  auto shared = std::make_shared<P>(P{2, "y"});
  Check({
      {"%v", Sprintf("%v", p), "{1 x}"},
      {"%+v", Sprintf("%+v", p), "{A:1 B:x}"},
      {"%#v", Sprintf("%#v", p), R"(shop.P{A:1, B:"x"})"},
      {"%s", Sprintf("%s", p), "{%!s(int=1) x}"},
      {"%v pointer", Sprintf("%v", &p), "&{1 x}"},
      {"%+v pointer", Sprintf("%+v", &p), "&{A:1 B:x}"},
      {"%#v pointer", Sprintf("%#v", &p), R"(&shop.P{A:1, B:"x"})"},
      {"%v shared_ptr", Sprintf("%v", shared), "&{2 y}"},
      {"%v pointer to slice", Sprintf("%v", &ints), "&[1]"},
      {"%v pointer to map", Sprintf("%v", &m), "&map[a:1]"},
      {"%v pointer to int", Sprintf("%v", pf), Hex(&five)},
      {"%#v pointer to int", Sprintf("%#v", pf), "(*int)(" + Hex(&five) + ")"},
      {"%p", Sprintf("%p", pf), Hex(&five)},
      {"%#p", Sprintf("%#p", pf), Hex(&five).substr(2)},
      {"%d pointer", Sprintf("%d", pf), std::to_string(reinterpret_cast<std::uintptr_t>(&five))},
      {"%v nested pointer", Sprintf("%v", std::vector<int*>{pf}), "[" + Hex(&five) + "]"},
      {"%v null", Sprintf("%v", null_int), "<nil>"},
      {"%#v null", Sprintf("%#v", null_int), "(*int)(nil)"},
      {"%d null", Sprintf("%d", null_int), "0"},
      {"%p null", Sprintf("%p", null_int), "0x0"},
      {"%v null in slice", Sprintf("%v", std::vector<P*>{nullptr}), "[<nil>]"},
      {"%#v null in slice", Sprintf("%#v", std::vector<int*>{nullptr}), "[]*int{(*int)(nil)}"},
      {"%+v null field", Sprintf("%+v", shop::PtrField{}), "{A:<nil>}"},
      {"%#v null field", Sprintf("%#v", shop::PtrField{}), "shop.PtrField{A:(*int)(nil)}"},
      {"%v empty slot field", Sprintf("%v", shop::Holder{}), "{<nil>}"},
      {"%#v empty slot field", Sprintf("%#v", shop::Holder{}), "shop.Holder{X:interface {}(nil)}"},
      {"%#v held slot field", Sprintf("%#v", shop::Holder{1}), "shop.Holder{X:1}"},
      {"%v containers in record", Sprintf("%v", shop::Mixed{{1}, {{"k", 1}}}), "{[1] map[k:1]}"},
      {"%p of an int", Sprintf("%p", 5), "%!p(int=5)"},
  });
}

// A null pointer, an empty Any and a default Arg are all treated as absent. %v prints <nil>, other
// verbs write a %!verb(<nil>) marker, and %T prints <nil>.
TEST(PrintfTest, AbsentValuesAndTypes) {
  reflect::Any empty;
  Check({
      {"%v", Sprintf("%v", nullptr), "<nil>"},
      {"%#v", Sprintf("%#v", empty), "<nil>"},
      {"%6v|", Sprintf("%6v|", empty), " <nil>|"},
      {"%d", Sprintf("%d", nullptr), "%!d(<nil>)"},
      {"%s", Sprintf("%s", Arg()), "%!s(<nil>)"},
      {"%p", Sprintf("%p", nullptr), "%!p(<nil>)"},
      {"%T absent", Sprintf("%T", nullptr), "<nil>"},
      {"%T int", Sprintf("%T", 5), "int"},
      {"%T held by a slot", Sprintf("%T", reflect::Any(2.5)), "float64"},
      {"%T error", Sprintf("%T", reflect::error(reflect::TextError{"x"})), "errors.TextError"},
      {"%T slice", Sprintf("%T", std::vector<std::string>{}), "[]string"},
      {"%T string literal", Sprintf("%T", "lit"), "string"},
      {"%10T|", Sprintf("%10T|", 5), "       int|"},
      {"%-5T|", Sprintf("%-5T|", 5), "int  |"},
  });
}

// Reflection handles print as the value they refer to. Only a default Value prints the invalid
// marker.
TEST(PrintfTest, HandlesFromReflection) {
  P p{3, "z"};
  // v refers to p, so its field 1 is B, and %q of that field gives "z".
  reflect::Value v = reflect::Value::Of(reflect::Ref(p));
  shop::Secret secret;
  Check({
      {"a handle prints its value", Sprintf("%+v", v), "{A:3 B:z}"},
      {"a field handle", Sprintf("%q", v.Field(1)), R"("z")"},
      {"the invalid handle", Sprintf("%v", reflect::Value()), "<invalid reflect.Value>"},
      {"a value of dynamic type", Sprintf("%v", reflect::Ref(p)), "{3 z}"},
      // Methods are called on public fields only.
      {"hidden fields print structurally", Sprintf("%v", secret), "{S1 {2}}"},
  });
}

// Only %v, %s, %q and %x go through String, and a thrown exception becomes a PANIC marker that
// keeps the verb. With Chain{300}, precision 4 keeps only the first four characters, so that case
// fixes just the opening <<<<.
TEST(PrintfTest, ValuesPrintThroughTheirMethods) {
  shop::Stringer* null_stringer = nullptr;
  reflect::error err = reflect::TextError{"e"};
  Check({
      {"%v", Sprintf("%v", shop::Stringer{3}), "S3"},
      {"%s", Sprintf("%s", shop::Stringer{3}), "S3"},
      {"%q", Sprintf("%q", shop::Stringer{3}), R"("S3")"},
      {"%x", Sprintf("%x", shop::Stringer{3}), "5333"},
      {"%6v|", Sprintf("%6v|", shop::Stringer{3}), "    S3|"},
      {"%d ignores methods", Sprintf("%d", shop::Stringer{3}), "{3}"},
      {"%#v ignores methods", Sprintf("%#v", shop::Stringer{3}), "shop.Stringer{n:3}"},
      {"elements", Sprintf("%v", std::vector<shop::Stringer>{{1}, {2}}), "[S1 S2]"},
      {"through a pointer", Sprintf("%v", std::vector<shop::Stringer*>{nullptr}), "[<nil>]"},
      {"a null pointer receiver", Sprintf("%v", null_stringer), "<nil>"},
      {"Error before String", Sprintf("%v", shop::Both{}), "err!"},
      {"an error value", Sprintf("%v %v", err, 2), "e 2"},
      {"a throwing method", Sprintf("%v", shop::Boom{}), "%!v(PANIC=String method: boom)"},
      {"a throwing method ignores width", Sprintf("%5s|", shop::Boom{}),
       "%!s(PANIC=String method: boom)|"},
      {"a throwing element", Sprintf("%v", std::vector<shop::Boom>(1)),
       "[%!v(PANIC=String method: boom)]"},
      {"a method printing its own value", Sprintf("%v", shop::PrintsItself{}),
       "%!v(PANIC=String method: print operations nested too deeply)"},
      {"a method printing its own value, nested", Sprint(std::vector<shop::PrintsItself>(1)),
       "[%!v(PANIC=String method: print operations nested too deeply)]"},
      {"methods that print, nested", Sprintf("%v", shop::Chain{3}), "<<<end>>>"},
      {"methods that print, nested deep", Sprintf("%.4s", shop::Chain{300}), "<<<<"},
  });
}

// A wrong verb keeps the width inside the marker, so %5d of hi gives %!d(string=   hi). Missing
// arguments, extra arguments, bad * values and bad indexes each write their own marker, and
// formatting carries on after it.
TEST(PrintfTest, BadDirectivesWriteMarkers) {
  Check({
      {"wrong verb", Sprintf("%d", "hi"), "%!d(string=hi)"},
      {"wrong verb keeps width", Sprintf("%5d", "hi"), "%!d(string=   hi)"},
      {"wrong verb inside", Sprintf("%d", std::vector<std::string>{"a"}), "[%!d(string=a)]"},
      {"wrong verb for bool", Sprintf("%d", true), "%!d(bool=true)"},
      {"wrong verb for int", Sprintf("%s", 5), "%!s(int=5)"},
      {"unknown verb", Sprintf("%z", 3), "%!z(int=3)"},
      {"bang verb", Sprintf("%!", 3), "%!!(int=3)"},
      {"non-ASCII verb", Sprintf("%\u00e9", 3), "%!\u00e9(int=3)"},
      {"missing", Sprintf("%d"), "%!d(MISSING)"},
      {"missing second", Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {"extra", Sprintf("hi", 3, "x", nullptr), "hi%!(EXTRA int=3, string=x, <nil>)"},
      {"no verb", Sprintf("%", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {"no verb after width", Sprintf("%5", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {"bad width", Sprintf("%*d", "x", 5), "%!(BADWIDTH)5"},
      {"width too large", Sprintf("%*d", 10000000, 3), "%!(BADWIDTH)3"},
      {"missing width", Sprintf("%*d"), "%!(BADWIDTH)%!d(MISSING)"},
      {"bad precision", Sprintf("%.*d", "x", 3), "%!(BADPREC)3"},
      {"negative precision", Sprintf("%.*d", -1, 3), "%!(BADPREC)3"},
      {"index out of range", Sprintf("%[3]d", 1, 2), "%!d(BADINDEX)"},
      {"index not a number", Sprintf("%[x]d", 1), "%!d(BADINDEX)"},
      {"index not closed", Sprintf("%[1d", 1), "%!d(BADINDEX)"},
      {"absent under s and v", Sprintf("%s|%v", nullptr, nullptr), "%!s(<nil>)|<nil>"},
  });
}

// An explicit index moves the argument counter, so %#x after %#[1]x takes argument 2. In
// %[3]*.[2]*[1]f, argument 3 gives width 6, argument 2 gives precision 2 and argument 1 gives the
// value, so the result is 12.00 with one leading blank.
TEST(PrintfTest, WidthPrecisionAndIndexes) {
  Check({
      {"%%", Sprintf("%%"), "%"},
      {"%5% ignores width", Sprintf("%5%"), "%"},
      {"%*d", Sprintf("%*d", 5, 3), "    3"},
      {"%-*d|", Sprintf("%-*d|", 5, 3), "3    |"},
      {"negative * width pads right", Sprintf("%*d|", -5, 3), "3    |"},
      {"%.*f", Sprintf("%.*f", 2, 3.14159), "3.14"},
      {"%*.*s|", Sprintf("%*.*s|", 4, 2, "abc"), "  ab|"},
      {"* from other integer kinds", Sprintf("%*d", std::uint8_t{3}, 7), "  7"},
      {"indexes", Sprintf("%[2]d %[1]d", 1, 2), "2 1"},
      {"index then on", Sprintf("%d %d %#[1]x %#x", 16, 17), "16 17 0x10 0x11"},
      {"index for width", Sprintf("%[3]*.[2]*[1]f", 12.0, 2, 6), " 12.00"},
      {"text around", Sprintf("a%db%sc", 1, "x"), "a1bxc"},
  });
}

// Sprint puts a blank only between two neighbouring arguments that are not text: a and b join, but
// 1 and 2 are split. Sprintln puts a blank between every pair and ends with a newline.
TEST(PrintTest, SpacesOnlyBetweenNonText) {
  Check({
      {"Sprint mixed", Sprint("a", "b", 1, 2, "c", 3.5, nullptr, nullptr), "ab1 2c3.5 <nil> <nil>"},
      {"Sprint numbers", Sprint(1, 2), "1 2"},
      {"Sprint text", Sprint("x", "y"), "xy"},
      {"Sprint nothing", Sprint(), ""},
      {"Sprint values", Sprint(P{1, "x"}, shop::Stringer{4}), "{1 x} S4"},
      {"Sprintln", Sprintln("a", "b", 1), "a b 1\n"},
      {"Sprintln numbers", Sprintln(1, 2), "1 2\n"},
      {"Sprintln nothing", Sprintln(), "\n"},
  });
}

// Each case passes its * arguments first and the Recorder last, then compares what the hook was
// told.
TEST(FormatterTest, HookSeesFlagsWidthPrecisionAndVerb) {
  struct HookCase {
    const char* format;
    std::vector<int> extra;  // width and precision arguments before it
    std::string seen;
  };
  // %-05s shows the zero flag dropped when minus is set. %-*q with -4 shows a negative * width
  // turned into the minus flag with width 4.
  const std::vector<HookCase> cases = {
      {"%v", {}, "|||v"},        {"%+v", {}, "+|||v"},       {"%#v", {}, "#|||v"},
      {"%08.3f", {}, "0|8|3|f"}, {"%-5s", {}, "-|5||s"},     {"%-05s", {}, "-|5||s"},
      {"% x", {}, " |||x"},      {"%.d", {}, "||0|d"},       {"%*.*d", {6, 2}, "|6|2|d"},
      {"%-*q", {-4}, "-|4||q"},  {"%\u00e9", {}, "|||\xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    shop::Recorder r;
    // The ints from extra become Arg values ahead of the Recorder, so the *.* directives find
    // their width and precision first.
    std::vector<Arg> args(c.extra.begin(), c.extra.end());
    args.emplace_back(r);
    EXPECT_EQ(Vsprintf(c.format, args), "R");
    EXPECT_EQ(r.seen, c.seen);
  }
}

// %T and %p are answered by the printer itself even for a Formatter, while %d on a pointer still
// reaches the hook.
TEST(FormatterTest, PrinterAnswersTypeAndPointerVerbs) {
  shop::Recorder r;
  shop::Recorder* rp = &r;
  EXPECT_EQ(Sprintf("%T", r), "shop.Recorder");
  EXPECT_EQ(Sprintf("%T", rp), "*shop.Recorder");
  EXPECT_EQ(Sprintf("%p", rp), Hex(&r));
  EXPECT_EQ(Sprintf("%d", rp), "R") << "other verbs on a pointer reach the hook";
  EXPECT_EQ(r.seen, "|||d");
  // %p needs a pointer, so a Recorder value gets the bad-verb marker with its fields, not the
  // hook's R.
  EXPECT_EQ(Sprintf("%p", r), "%!p(shop.Recorder={0})") << "not through the hook";
  shop::Recorder* null = nullptr;
  EXPECT_EQ(Sprintf("%v", null), "<nil>");
}

TEST(FormatterTest, HookReachesNestedValues) {
  // The expectations below need the hook to run on Recorders met inside a vector, a record field,
  // an Any, Sprint arguments and the EXTRA list.
  RegisterFormatter<shop::Recorder>();
  std::vector<shop::Recorder> rs(2);
  // Each element gets the same width and verb, so the second one records |5||x.
  EXPECT_EQ(Sprintf("%5x", rs), "[R R]");
  EXPECT_EQ(rs[1].seen, "|5||x");
  EXPECT_EQ(Sprintf("%+v", shop::Wrap{}), "{Inner:R}");
  reflect::Any held = shop::Recorder{};
  EXPECT_EQ(Sprintf("%s", held), "R");
  EXPECT_EQ(Sprint(shop::Recorder{}, shop::Recorder{}), "R R");
  EXPECT_EQ(Sprintf("x", shop::Recorder{}), "x%!(EXTRA shop.Recorder=R)");
}

// A formatter of a type unknown to reflection that writes through the
// printer and then fails.
class Plain : public Formatter {
 public:
  // Writes through the State with Fprintf, so its text lands in the printer's output. The width is
  // reported as -1 when none was given.
  void Format(State& st, char32_t verb) override {
    Fprintf(st, "<%c %d>", static_cast<int>(verb), st.Width().value_or(-1));
    // Thrown after writing, so the expected output keeps <e -1> and then appends the Format method
    // PANIC marker.
    if (verb == 'e') throw std::runtime_error("bad");
  }
};

TEST(FormatterTest, PlainFormattersAndFaults) {
  Plain plain;
  EXPECT_EQ(Sprintf("%7s", plain), "<s 7>");
  // Plain has no reflection record, and %T is expected to print the interface name
  // strfmt.Formatter.
  EXPECT_EQ(Sprintf("%T", plain), "strfmt.Formatter");
  EXPECT_EQ(Sprintf("%p", &plain), Hex(&plain));
  EXPECT_EQ(Sprintf("%e|", plain), "<e -1>%!e(PANIC=Format method: bad)|");
}

// Errorf formats like Sprintf and wraps the message in a strfmt.MessageError whose Error text is
// the formatted string.
TEST(ErrorfTest, MakesAMessageError) {
  reflect::error err = Errorf("bad %s: %d", "thing", 3);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "bad thing: 3");
  EXPECT_EQ(err.type()->String(), "strfmt.MessageError");
  EXPECT_EQ(Sprintf("%v", err), "bad thing: 3");
}

// Records each write.
class Recording : public Writer {
 public:
  std::vector<std::string> writes;
  // Keeps every call separately, so the test can check that one print call issues exactly one
  // Write.
  void Write(std::string_view b) override { writes.emplace_back(b); }
};

// Return values are byte counts. 12-é is 3 bytes plus the two bytes of é, 5 in all; 1 2 is 3
// bytes; a 1 with its newline is 4.
TEST(WriterTest, PrintFamilyWritesOnceAndCountsBytes) {
  Recording w;
  EXPECT_EQ(Fprintf(w, "%d-%s", 12, "\u00e9"), 5u);
  EXPECT_EQ(Fprint(w, 1, 2), 3u);
  EXPECT_EQ(Fprintln(w, "a", 1), 4u);
  EXPECT_EQ(w.writes, (std::vector<std::string>{"12-\u00e9", "1 2", "a 1\n"}));
  StringWriter s;
  Fprintf(s, "%03d", 7);
  EXPECT_EQ(s.str(), "007");
  // take returns the text and empties the writer, so str is empty afterwards.
  EXPECT_EQ(s.take(), "007");
  EXPECT_EQ(s.str(), "");
}

// The bytes should reach the pipe in write order across a buffered write, a pass-through write and
// a buffered write again.
TEST(WriterTest, FileWriterBuffersUntilFlush) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    FileWriter w(fds[1]);
    w.Write("abc");
    w.Write(std::string(20000, 'x'));  // larger than the buffer: written through
    w.Write("def");
    // Flush returns an error_code, which is false when nothing failed.
    EXPECT_FALSE(w.Flush());
  }
  // Closing the write end lets read return 0 once the data is drained, which ends the loop.
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "abc" + std::string(20000, 'x') + "def");
}

// Both ends are closed before the writer exists, so its descriptor is invalid. Write returns
// nothing, so the failure can be seen only through Flush, as bad_file_descriptor.
TEST(WriterTest, FileWriterReportsTheFirstFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  FileWriter w(fds[1]);
  w.Write("lost");
  std::error_code err = w.Flush();
  EXPECT_EQ(err, std::errc::bad_file_descriptor);
}

// No Flush is called here, so the expected line must reach f when w goes out of scope.
TEST(WriterTest, FileWriterOverAStream) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    FileWriter w(f);
    Fprintf(w, "%s=%d\n", "n", 42);
  }
  // Moves back to the start of the file so that fgets reads what w wrote.
  std::rewind(f);
  char buf[32] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "n=42\n");
  std::fclose(f);
}

}  // namespace
}  // namespace strfmt
