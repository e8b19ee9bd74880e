/*
 * Tests how dumps and inline forms print values through their String, Error and appending methods.
 * The cases cover which method wins, when a value is made addressable so a method can be reached,
 * and what DisableMethods, DisablePointerMethods and ContinueOnMethod change. They also cover how
 * an exception thrown from a method becomes "(PANIC=...)" text followed by the value's structure.
 * Further tests cover dumps started from inside print methods, the depth guard for a method that
 * dumps its own value, the internal handleMethods result, and unsafeReflectValue lifting read-only
 * marks. Each case table is filled eagerly, then compared under SCOPED_TRACE so a failure names
 * its case.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "blurt/internal/common.h"
#include "test_types.h"

namespace testtypes {

// An appending form that dumps other values itself, one of them larger than
// a dump's buffer: dumps made inside a dump, while the outer one's buffer
// and method text are in use.
struct Nester {
  int n = 0;
  std::string String() const {
    std::string s;
    AppendString(s);
    return s;
  }
  void AppendString(std::string& out) const {
    // The first 58 characters of the inner dump, traced for n=1, are "(testtypes.Appender)
    // appender-1\n" (32) plus "(string) (len=70000) \"xxxx" (26). That is exactly the inner text
    // the nesting test expects.
    out += "<" + blurt::Sdump(Appender{n}, std::string(70000, 'x')).substr(0, 58) + ">";
  }
};
REFLECT_RECORD(testtypes, Nester, (), (n))

// An appending form that faults, and a record of such fields.
struct ThrowingAppender {
  bool faults = true;
  std::string String() const {
    std::string s;
    AppendString(s);
    return s;
  }
  void AppendString(std::string& out) const {
    out += "partial";
    // "partial" is already appended when the throw happens, yet the expected dump of a faulting
    // field shows only the PANIC text and the structure, so text written before a fault is
    // dropped.
    if (faults) throw std::string("boom");
  }
};
REFLECT_RECORD(testtypes, ThrowingAppender, (), (faults))

struct Appenders {
  Appender A{4};
  // Faults by default and sits between two good fields, so the cases check that the field after a
  // fault still prints through its method.
  ThrowingAppender T;
  Appender Last{5};
};
REFLECT_RECORD(testtypes, Appenders, (), (A, T, Last))

}  // namespace testtypes

namespace {

using namespace testtypes;

TEST(MethodsTest, ValuesPrintThroughTheirMethods) {
  blurt::ConfigState noMethods;
  noMethods.DisableMethods = true;
  // RefStringer's method is reached here without any setting, and also for a value made
  // addressable and through a pointer; with DisablePointerMethods, a field and a value passed by
  // value print structurally.
  std::vector<RefStringer> refs(1);
  HoldsRef holder;
  RefStringer loose;
  RefStringer* toLoose = &loose;
  blurt::ConfigState noPtrMethods;
  noPtrMethods.DisablePointerMethods = true;
  struct Case {
    std::string name, got, want;
  };
  // Every Sdump runs while the array is built, before any comparison.
  const Case cases[] = {
      {"value method", blurt::Sdump(Stringer{7}), "(testtypes.Stringer) stringer-7\n"},
      {"error before string", blurt::Sdump(Both{}), "(testtypes.Both) error-text\n"},
      {"disabled", noMethods.Sdump(Stringer{7}), "(testtypes.Stringer) {\n n: (int) 7\n}\n"},
      {"ref method, element", blurt::Sdump(refs),
       "([]testtypes.RefStringer) (len=1 cap=1) {\n (testtypes.RefStringer) ref-stringer\n}\n"},
      {"ref method, field", noPtrMethods.Sdump(holder),
       "(testtypes.HoldsRef) {\n R: (testtypes.RefStringer) {\n  n: (int) 0\n }\n}\n"},
      {"ref method, field made addressable", blurt::Sdump(holder),
       "(testtypes.HoldsRef) {\n R: (testtypes.RefStringer) ref-stringer\n}\n"},
      {"ref method, pointer target", noPtrMethods.Sdump(toLoose),
       "(*testtypes.RefStringer)(" + Hex(&loose) + ")(ref-stringer)\n"},
      {"ref method, by value", noPtrMethods.Sdump(loose),
       "(testtypes.RefStringer) {\n n: (int) 0\n}\n"},
      {"ref method, by value made addressable", blurt::Sdump(loose),
       "(testtypes.RefStringer) ref-stringer\n"},
      {"appending form, one text per value", blurt::Sdump(std::vector<Appender>{{1}, {2}}),
       "([]testtypes.Appender) (len=2 cap=2) {\n (testtypes.Appender) appender-1,\n"
       " (testtypes.Appender) appender-2\n}\n"},
      {"own String over an inherited appending form", blurt::Sdump(OwnString{}),
       "(testtypes.OwnString) own-string\n"},
      {"non-public field", blurt::Sdump(HoldsHidden{}),
       "(testtypes.HoldsHidden) {\n Public: (testtypes.Stringer) stringer-1,\n"
       " private_: (testtypes.Stringer) stringer-2\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(MethodsTest, DumpsInsidePrintMethodsHaveBuffersOfTheirOwn) {
  // The second outer dump finds what the first one kept.
  const std::string inner = "<(testtypes.Appender) appender-1\n(string) (len=70000) \"xxxx>";
  const std::string want = "([]testtypes.Nester) (len=2 cap=2) {\n (testtypes.Nester) " + inner +
                           ",\n (testtypes.Nester) " + inner + "\n}\n";
  // Both rounds must give the same text. A second outer dump must not see state left by the first
  // one's inner dumps, and the two elements in one dump must match each other.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(blurt::Sdump(std::vector<Nester>{{1}, {1}}), want);
  }
}

namespace selfdump {
// Dumps itself from its own String method: every dump of it nests another.
struct SelfDumping {
  int X = 1;
  // Each call to Sdump here reaches String again through the same value, so the nesting has no
  // natural end.
  std::string String() const { return blurt::Sdump(*this); }
};
}  // namespace selfdump

// A method that dumps its own value nests dumps without end; once they
// have used half of the thread's stack the next one fails, and the method
// that started it is reported as failed, its value shown structurally,
// instead of the stack running out.
TEST(MethodsTest, AMethodThatDumpsItsOwnValueFailsInsteadOfOverflowingTheStack) {
  const std::string got = blurt::Sdump(selfdump::SelfDumping{});
  const std::string head = "(selfdump.SelfDumping) ";
  // The outer dump and the one nested in its String both start with the type name before their
  // method text.
  EXPECT_EQ(got.compare(0, 2 * head.size(), head + head), 0) << got.substr(0, 200);
  const std::string failed = "(PANIC=print operations nested too deeply){\n X: (int) 1\n}\n";
  const std::size_t at = got.find(failed);
  ASSERT_NE(at, std::string::npos);
  // The first PANIC sits just after the opening parenthesis of the failed block, so no dump above
  // the innermost one reported a fault.
  EXPECT_EQ(got.find("PANIC"), at + 1) << "only the innermost dump failed";
  EXPECT_EQ(got.find("PANIC", at + failed.size()), std::string::npos);
  // Below it, each dump's line ends in turn.
  EXPECT_EQ(got.find_first_not_of('\n', at + failed.size()), std::string::npos);
}

TEST(MethodsTest, RecordFieldsPrintThroughTheirAppendingForm) {
  blurt::ConfigState noMethods;
  noMethods.DisableMethods = true;
  blurt::ConfigState continues;
  continues.ContinueOnMethod = true;
  Appenders fine;
  // With the fault switched off, all three fields print method text, which is the baseline for the
  // other cases.
  fine.T.faults = false;
  struct Case {
    std::string name, got, want;
  };
  const Case cases[] = {
      {"texts", blurt::Sdump(fine),
       "(testtypes.Appenders) {\n A: (testtypes.Appender) appender-4,\n"
       " T: (testtypes.ThrowingAppender) partial,\n Last: (testtypes.Appender) appender-5\n}\n"},
      {"a fault, then the value", blurt::Sdump(Appenders{}),
       "(testtypes.Appenders) {\n A: (testtypes.Appender) appender-4,\n"
       " T: (testtypes.ThrowingAppender) (PANIC=boom){\n  faults: (bool) true\n },\n"
       " Last: (testtypes.Appender) appender-5\n}\n"},
      {"methods disabled", noMethods.Sdump(fine),
       "(testtypes.Appenders) {\n A: (testtypes.Appender) {\n  n: (int) 4\n },\n"
       " T: (testtypes.ThrowingAppender) {\n  faults: (bool) false\n },\n"
       " Last: (testtypes.Appender) {\n  n: (int) 5\n }\n}\n"},
      {"continue on method", continues.Sdump(fine),
       "(testtypes.Appenders) {\n A: (testtypes.Appender) (appender-4) {\n  n: (int) 4\n },\n"
       " T: (testtypes.ThrowingAppender) (partial) {\n  faults: (bool) false\n },\n"
       " Last: (testtypes.Appender) (appender-5) {\n  n: (int) 5\n }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(MethodsTest, ContinueOnMethodAlsoRendersTheValue) {
  blurt::ConfigState cs;
  cs.ContinueOnMethod = true;
  // For Stringer{3}, the text "stringer-3" is wrapped in parentheses and followed by a space and
  // the structure.
  EXPECT_EQ(cs.Sdump(Stringer{3}), "(testtypes.Stringer) (stringer-3) {\n n: (int) 3\n}\n");
}

TEST(MethodsTest, FaultsInsideMethodsBecomeText) {
  EXPECT_EQ(blurt::Sdump(Thrower{}),
            "(testtypes.Thrower) (PANIC=kaboom){\n no_value: (bool) false\n}\n");
  // A Thrower built with true gives no method text at all, only its structure.
  EXPECT_EQ(blurt::Sdump(Thrower{true}), "(testtypes.Thrower) {\n no_value: (bool) true\n}\n");
  blurt::ConfigState cs;
  cs.ContinueOnMethod = true;
  EXPECT_EQ(cs.Sdump(Thrower{}),
            "(testtypes.Thrower) ((PANIC=kaboom){\n no_value: (bool) false\n}\n");
}

TEST(MethodsTest, HandleMethodsReportsWhatItWrote) {
  using blurt::internal::handleMethods;
  strfmt::StringWriter w;
  blurt::ConfigState cs;
  cs.ContinueOnMethod = true;
  Stringer s{1};
  // Under ContinueOnMethod, handleMethods writes the text with its parentheses and a trailing
  // space, but returns false so the caller goes on to print the structure.
  EXPECT_FALSE(handleMethods(cs, w, reflect::Value::Of(reflect::Ref(s))));
  EXPECT_EQ(w.take(), "(stringer-1) ");

  // A pointer handed over directly: through a reference to it there are no
  // methods; with DisablePointerMethods, its target's are found.
  Stringer* sp = &s;
  EXPECT_FALSE(handleMethods(blurt::Config, w, reflect::Value::Of(reflect::Ref(sp))));
  EXPECT_EQ(w.take(), "");
  blurt::ConfigState noPtr;
  noPtr.DisablePointerMethods = true;
  // Returns true and writes the bare text, so the caller stops there.
  EXPECT_TRUE(handleMethods(noPtr, w, reflect::Value::Of(reflect::Ref(sp))));
  EXPECT_EQ(w.take(), "stringer-1");

  // An interface slot holding nothing.
  std::map<reflect::Any, int>* none = nullptr;
  (void)none;
  std::vector<reflect::Any> slots(1);
  reflect::Value slot = reflect::Value::Of(reflect::Ref(slots)).Index(0);
  reflect::Value keep;
  // Clears the addressable flag, so the empty interface slot cannot be made addressable; with
  // nothing held there is no method, nothing is written and the result is false.
  reflect::Value unaddressable =
      reflect::Value(slot.type(), slot.storage(), slot.flag() & ~reflect::Value::kFlagAddr);
  (void)keep;
  EXPECT_FALSE(handleMethods(noPtr, w, unaddressable));
  EXPECT_EQ(w.take(), "");
}

TEST(BypassTest, ProbeSettlesTheIndirectMark) {
  EXPECT_EQ(blurt::internal::flagIndir, 0x80u);
  EXPECT_EQ(blurt::internal::flagKindShift, 4u);
}

TEST(BypassTest, UnsafeReflectValueLiftsReadOnlyMarks) {
  Hidden h({9, 8, 7, 6}, "s");
  // Field 1 of Hidden cannot be interfaced; unsafeReflectValue must return a value that can be
  // both interfaced and addressed, with the same string.
  reflect::Value field = reflect::Value::Of(reflect::Ref(h)).Field(1);
  ASSERT_FALSE(field.CanInterface());
  reflect::Value keep;
  reflect::Value open = blurt::internal::unsafeReflectValue(field, keep);
  EXPECT_TRUE(open.CanInterface());
  EXPECT_TRUE(open.CanAddr());
  EXPECT_EQ(open.Str(), "s");

  // A value held directly in the handle (a plain pointer) gets a copy.
  int five = 5;
  int* p = &five;
  reflect::Value direct = reflect::Value::Of(reflect::Ref(p));
  reflect::Value copy = blurt::internal::unsafeReflectValue(direct, keep);
  EXPECT_TRUE(copy.CanAddr());
  // The copy is addressable, but the pointer it holds is still the address of five.
  EXPECT_EQ(copy.Pointer(), reinterpret_cast<std::uintptr_t>(&five));
}

}  // namespace
