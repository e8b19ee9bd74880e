// Values without declarations (plain structs, enums), enum names, the text
// of thrown values, and the sinks and module-level print operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "check.h"

namespace plain {

// The defaults 1 and 2 are what every expected Point text relies on.
struct Point {
  int X = 1;
  int Y = 2;
};

struct Shape {
  std::string Name = "box";
  Point Corner;
  std::vector<Point> Path = {{3, 4}};
  // A null C string is expected to print as a string kind showing <nil>.
  const char* Note = nullptr;
};

enum class Color { Red, Green, Blue };
REFLECT_ENUM(plain, Color, Red, Green, Blue)

enum class Size : unsigned char { Small = 1, Large = 9 };
// The enumerators are 1 and 9, so the value 4 cast below has no name and prints as its number.
BOOST_DESCRIBE_ENUM(Size, Small, Large)

enum Level { kLow, kHigh };

namespace inner {
struct Deep {
  Color Hue = Color::Blue;
  Size Fit = Size::Large;
  // Level is neither REFLECT_ENUM nor described, so L prints as 1 in the struct case.
  Level L = kHigh;
};
}  // namespace inner

// Empty members that take no storage of their own.
struct Tag {};
struct Other {};
struct Tagged {
  // Tag and Other take no storage of their own, yet the dump still names each of them as an empty
  // record.
  [[no_unique_address]] Tag T;
  int A = 1;
  [[no_unique_address]] Other O;
};

// Owns its children through a container of move-only elements.
struct Owner {
  std::string Name;
  // Move-only elements: the dump shows each unique_ptr as a pointer to Owner.
  std::vector<std::unique_ptr<Owner>> Kids;
};

// A record without operator==, in a std::array.
struct NoEquality {
  int A = 5;
};
REFLECT_RECORD(plain, NoEquality, (), (A))

// A named class over its base, without a member type naming the base.
struct Names : std::vector<std::string> {
  // For one pushed name this gives "names:1", which the dump writes after the length and capacity
  // of the base.
  std::string String() const { return "names:" + std::to_string(size()); }
};
REFLECT_NAMED(plain, Names, std::vector<std::string>)

// Errors and values thrown from String methods.
struct MyErr {
  std::string What;
  // The message that appears inside PANIC when this value is thrown.
  std::string Error() const { return "my error: " + What; }
};
REFLECT_RECORD(plain, MyErr, (), (What))

struct Thrown {
  // Not reflected up front; a %v of Thrown in a test changes how a thrown Thrown is written.
  int Code = 1;
};

struct Throws {
  int Which = 0;
  std::string String() const {
    // Which picks what is thrown: 0 an int, 1 an error value, 2 an unreflected struct, anything
    // else a double, as Throws{3} shows.
    switch (Which) {
      case 0:
        throw 42;
      case 1:
        throw MyErr{"bad"};
      case 2:
        throw Thrown{7};
      default:
        throw 2.5;
    }
  }
};
REFLECT_RECORD(plain, Throws, (), (Which))

}  // namespace plain

namespace {

using blurttest::Case;
using blurttest::Check;

TEST(PlainStructTest, FieldsAreNamedWithoutDeclaration) {
  Check({
      {"plain struct", blurt::Sdump(plain::Point{}),
       "(plain.Point) {\n X: (int) 1,\n Y: (int) 2\n}\n"},
      {"nested", blurt::Sdump(plain::Shape{}),
       "(plain.Shape) {\n Name: (string) (len=3) \"box\",\n Corner: (plain.Point) {\n  X: (int) "
       "1,\n"
       "  Y: (int) 2\n },\n Path: ([]plain.Point) (len=1 cap=1) {\n  (plain.Point) {\n"
       "   X: (int) 3,\n   Y: (int) 4\n  }\n },\n Note: (string) <nil>\n}\n"},
      {"inline", blurt::Sprintf("%+v", plain::Point{}), "{X:1 Y:2}"},
      {"inline typed", blurt::Sprintf("%#v", plain::Point{}), "(plain.Point){X:(int)1 Y:(int)2}"},
      {"empty members without storage of their own", blurt::Sdump(plain::Tagged{}),
       "(plain.Tagged) {\n T: (plain.Tag) {\n },\n A: (int) 1,\n O: (plain.Other) {\n }\n}\n"},
      {"a container of move-only elements",
       [] {
         plain::Owner root{"root", {}};
         root.Kids.push_back(std::make_unique<plain::Owner>());
         blurt::ConfigState cs;
         // Turning off pointer addresses keeps the expected text free of the heap address of the
         // child.
         cs.DisablePointerAddresses = true;
         // The child is default built, so its Name prints as the empty string with no length, and
         // its Kids prints as an empty list.
         return cs.Sdump(root);
       }(),
       "(plain.Owner) {\n Name: (string) (len=4) \"root\",\n Kids: ([]*plain.Owner) (len=1 cap=1) "
       "{\n  (*plain.Owner)({\n   Name: (string) \"\",\n   Kids: ([]*plain.Owner) {\n   }\n  })\n "
       "}\n}\n"},
      {"innermost namespace qualifies", strfmt::Sprintf("%T", plain::inner::Deep{}), "inner.Deep"},
  });
}

TEST(PlainStructTest, EnumsPrintTheirNames) {
  Check({
      {"REFLECT_ENUM", blurt::Sdump(plain::Color::Green), "(plain.Color) Green\n"},
      {"BOOST_DESCRIBE_ENUM, named by the compiler", blurt::Sdump(plain::Size::Large),
       "(plain.Size) Large\n"},
      {"no enumerator of that value", blurt::Sdump(static_cast<plain::Size>(4)),
       "(plain.Size) 4\n"},
      {"undescribed enum: its number, under its own name", blurt::Sdump(plain::kHigh),
       "(plain.Level) 1\n"},
      {"in a struct", blurt::Sprintf("%+v", plain::inner::Deep{}), "{Hue:Blue Fit:Large L:1}"},
  });
  blurt::ConfigState cs;
  cs.DisableMethods = true;
  // With methods disabled the enum loses its name and prints its number; Blue is the third
  // enumerator, so 2.
  EXPECT_EQ(cs.Sdump(plain::Color::Blue), "(plain.Color) 2\n");
}

TEST(PlainStructTest, ArrayOfRecordsWithoutEquality) {
  std::array<plain::NoEquality, 2> a{};
  // Each record prints as its one field in braces, joined by spaces inside brackets.
  EXPECT_EQ(blurt::Sprintf("%v", a), "[{5} {5}]");
}

TEST(PlainStructTest, NamedClassTakesItsBaseAsArgument) {
  plain::Names n;
  n.push_back("a");
  // The base vector's length and capacity come first, then the named class's own String text.
  EXPECT_EQ(blurt::Sdump(n), "(plain.Names) (len=1 cap=1) names:1\n");
}

TEST(ThrownTextTest, DumpAndInlineFormsAgree) {
  Check({
      {"int, dumped", blurt::Sdump(plain::Throws{0}),
       "(plain.Throws) (PANIC=42){\n Which: (int) 0\n}\n"},
      {"int, inline", blurt::Sprintf("%v", plain::Throws{0}), "(PANIC=42){0}"},
      {"int, print family", strfmt::Sprintf("%v", plain::Throws{0}),
       "%!v(PANIC=String method: 42)"},
      {"error value, dumped", blurt::Sdump(plain::Throws{1}),
       "(plain.Throws) (PANIC=my error: bad){\n Which: (int) 1\n}\n"},
      {"error value, print family", strfmt::Sprintf("%v", plain::Throws{1}),
       "%!v(PANIC=String method: my error: bad)"},
      {"double", blurt::Sprintf("%v", plain::Throws{3}), "(PANIC=2.5){3}"},
  });
  // A plain struct is named by its type until it has been reflected, then
  // written as %v writes it.
  EXPECT_EQ(blurt::Sprintf("%v", plain::Throws{2}), "(PANIC=exception of type plain::Thrown){2}");
  EXPECT_EQ(blurt::Sprintf("%v", plain::Thrown{}), "{1}");
  // Holds only after the %v of Thrown just above has run; swapping the two lines would give the
  // type-named text of the first Throws{2} call.
  EXPECT_EQ(blurt::Sprintf("%v", plain::Throws{2}), "(PANIC={7}){2}");
}

TEST(SinksTest, DumpToAStream) {
  std::ostringstream os;
  // Each value passed to Fdump goes on its own line, in argument order.
  blurt::Fdump(os, 5, "x");
  EXPECT_EQ(os.str(), "(int) 5\n(string) (len=1) \"x\"\n");
  blurt::ConfigState cs;
  // The tab replaces the default one-space indent unit at each level.
  cs.Indent = "\t";
  std::ostringstream os2;
  cs.Fdump(os2, plain::Point{});
  EXPECT_EQ(os2.str(), "(plain.Point) {\n\tX: (int) 1,\n\tY: (int) 2\n}\n");
}

TEST(SinksTest, FormatterOnAStream) {
  std::ostringstream os;
  os << blurt::NewFormatter(plain::Point{}) << '|' << blurt::NewFormatter(std::vector<int>{1});
  EXPECT_EQ(os.str(), "{1 2}|[1]");
}

TEST(SinksTest, ModuleLevelPrintFamily) {
  strfmt::StringWriter w;
  // The count is bytes written: "{1 2}" (5), a space and "3" make 7.
  EXPECT_EQ(blurt::Fprint(w, plain::Point{}, 3), 7u);
  blurt::Fprintf(w, "|%+v", plain::Point{});
  // Println puts a space between operands even when the first is empty, so this writes " 1\n".
  blurt::Fprintln(w, "", 1);
  EXPECT_EQ(w.take(), "{1 2} 3|{X:1 Y:2} 1\n");
  Check({
      {"Sprint", blurt::Sprint(plain::Point{}, plain::Color::Red), "{1 2} Red"},
      {"Sprintln", blurt::Sprintln(1, 2), "1 2\n"},
      {"Sprintf", blurt::Sprintf("%#v", 1), "(int)1"},
      {"Errorf", blurt::Errorf("bad %v", plain::Point{}).Error(), "bad {1 2}"},
  });
}

TEST(SinksTest, DumpAppearsInProgramOrder) {
  // Dump's text must land between the two printf lines, not be held back until later output.
  EXPECT_EQ(blurttest::CaptureStdout([] {
              std::printf("A\n");
              blurt::Dump(5);
              std::printf("B\n");
            }),
            "A\n(int) 5\nB\n");
  EXPECT_EQ(blurttest::CaptureStdout([] {
              std::cout << "A\n";
              blurt::Dump(6);
              // Print adds no newline, so 7 is followed only by the newline written through cout.
              blurt::Print(7);
              std::cout << "\n";
            }),
            "A\n(int) 6\n7\n");
}

}  // namespace
