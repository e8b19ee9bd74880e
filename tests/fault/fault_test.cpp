// Fault reports made from exceptions: message, type and frames.
#include "fault/fault.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <ios>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "probes.h"

namespace fault {

// Shows frames readably in test failures.
void PrintTo(const Frame& frame, std::ostream* out) {
  *out << '{' << frame.path << ':' << frame.line << ' ' << frame.label << '}';
}

namespace {

using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;

// The probe functions are in "fault_probe", whose name has no '/'. So c = 0 and CutFrame keeps the
// last two components of the probes' source path.
constexpr std::string_view kProbesPath = "fault/probes.cpp";

// The catch takes any thrown value, including non-exception types, and the function returns null
// only when thrower returns normally.
std::exception_ptr CaughtFrom(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// When nothing was thrown, the expectation fails but Report still runs on a null pointer, which
// gives the "<nil>" report checked further down.
FaultReport ReportOf(const std::function<void()>& thrower) {
  std::exception_ptr fault = CaughtFrom(thrower);
  EXPECT_TRUE(fault != nullptr);
  return Report(fault);
}

// The file name of the module (executable or shared library) that holds
// `function`.
std::string ModuleOf(void (*function)()) {
  // dladdr returns 0 for an address that lies in no loaded module. The empty string then makes the
  // HasSubstr check fail instead of reading a null name.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(function), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

TEST(FaultReportLinking, ThisBinaryUsesTheSharedCxxRuntime) {
  // The throw hook works differently with a shared and a static libstdc++;
  // this binary covers the shared one (fault_static_test the other).
  EXPECT_THAT(ModuleOf(&std::terminate), ::testing::HasSubstr("libstdc++.so"));
}

// The expected labels are cut from the qualified names: "fault_probe.Widget::Explode" becomes
// "Widget::Explode", and GlobalThrow, which has no module part, keeps its bare name.
TEST(FaultReportFrames, FirstFrameIsTheFunctionThatThrew) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    Frame first;
  };
  const Case cases[] = {
      {"namespace function",
       [] { fault_probe::ThrowRuntimeError("x"); },
       {std::string(kProbesPath), fault_probe::kRuntimeErrorLine, "ThrowRuntimeError"}},
      {"global function",
       [] { GlobalThrow(); },
       {std::string(kProbesPath), kGlobalThrowLine, "GlobalThrow"}},
      {"member function",
       [] { fault_probe::Widget().Explode(); },
       {std::string(kProbesPath), fault_probe::kExplodeLine, "Widget::Explode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultReport report = ReportOf(c.thrower);
    ASSERT_THAT(report.frames, Not(IsEmpty()));
    EXPECT_EQ(report.frames[0], c.first);
  }
}

TEST(FaultReportFrames, FramesGoOutwardThroughTheCallers) {
  FaultReport report = ReportOf([] { fault_probe::CallThrowRuntimeError(); });
  ASSERT_THAT(report.frames, SizeIs(::testing::Ge(2U)));
  // Frame 0 carries the throw line, while frame 1 carries the call site inside the caller rather
  // than the caller's first line.
  EXPECT_EQ(report.frames[0],
            (Frame{std::string(kProbesPath), fault_probe::kRuntimeErrorLine, "ThrowRuntimeError"}));
  EXPECT_EQ(report.frames[1],
            (Frame{std::string(kProbesPath), fault_probe::kCallThrowRuntimeErrorLine,
                   "CallThrowRuntimeError"}));
}

// Although InlinedThrow runs inside CallInlinedThrow's machine frame, the report lists it as its
// own frame at its throw line, followed by the caller at the call line.
TEST(FaultReportFrames, InlinedCallGivesOneFramePerLevel) {
  FaultReport report = ReportOf([] { fault_probe::CallInlinedThrow(); });
  ASSERT_THAT(report.frames, SizeIs(::testing::Ge(2U)));
  EXPECT_EQ(report.frames[0],
            (Frame{std::string(kProbesPath), fault_probe::kInlinedThrowLine, "InlinedThrow"}));
  EXPECT_EQ(report.frames[1],
            (Frame{std::string(kProbesPath), fault_probe::kInlinedCallLine, "CallInlinedThrow"}));
}

// Depth 40 gives 41 RecurseThenThrow levels. The report is capped at maxFaultFrames and keeps the
// innermost ones: frame 0 is the throw and each later frame is a recursive call line, so the outer
// callers are what gets dropped.
TEST(FaultReportFrames, DeepRecursionKeepsOnlyTheInnermostAddresses) {
  FaultReport report = ReportOf([] { fault_probe::RecurseThenThrow(40); });
  ASSERT_THAT(report.frames, SizeIs(maxFaultFrames));
  EXPECT_EQ(report.frames[0], (Frame{std::string(kProbesPath), fault_probe::kRecursionThrowLine,
                                     "RecurseThenThrow"}));
  for (std::size_t i = 1; i < report.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(report.frames[i], (Frame{std::string(kProbesPath), fault_probe::kRecursionCallLine,
                                       "RecurseThenThrow"}));
  }
}

// RecurseThenThrow(3) runs depths 3, 2, 1 and 0, which gives exactly frames 0 to 3. Frame 4 must
// be the test's lambda, and more frames beyond it show the walk does not stop at the caller.
TEST(FaultReportFrames, ShallowStackKeepsEveryFrameUpToTheCaller) {
  FaultReport report = ReportOf([] { fault_probe::RecurseThenThrow(3); });
  ASSERT_THAT(report.frames, SizeIs(::testing::Gt(5U)));
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(report.frames[i].label, "RecurseThenThrow");
  }
  EXPECT_NE(report.frames[4].label, "RecurseThenThrow");
}

TEST(FaultReportFrames, ThrowInsideTheSharedCxxRuntimeIsCaptured) {
  // The shared library throws through its own entry point, which the hook
  // reaches only by interposition. Its code has no symbols for the throwing
  // part, so the test looks for the callers in this binary.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "Clang's AddressSanitizer runtime takes the interposition place of the hook";
#endif
#endif
  // The first frame lies in the library's unnamed code, so the test only requires the inlined
  // std::vector code and the probe to appear somewhere. For example, "std::vector<int, ...>::at"
  // qualifies to "std.vector<...>::at" and is cut after the first '.'.
  FaultReport report = ReportOf([] { fault_probe::CallVectorAt(); });
  std::vector<std::string> labels;
  for (const Frame& frame : report.frames)
    labels.push_back(frame.label);
  ASSERT_THAT(labels, SizeIs(::testing::Ge(4U)));
  EXPECT_NE(labels[0], "vector<int, std::allocator<int> >::_M_range_check");
  EXPECT_THAT(labels,
              ::testing::IsSupersetOf({"vector<int, std::allocator<int> >::_M_range_check",
                                       "vector<int, std::allocator<int> >::at", "CallVectorAt"}));
}

// The inner throw happens while the outer exception is still held, and the inner one is reported
// first. Each report still names its own thrower, so records are kept per exception object, not
// just the thread's last throw.
TEST(FaultReportFrames, NestedThrowsKeepTheirOwnFrames) {
  FaultReport outer_report;
  FaultReport inner_report;
  try {
    fault_probe::ThrowRuntimeError("outer");
  } catch (...) {
    std::exception_ptr outer = std::current_exception();
    try {
      fault_probe::ThrowLogicError();
    } catch (...) {
      inner_report = Report(std::current_exception());
    }
    outer_report = Report(outer);
  }
  ASSERT_THAT(outer_report.frames, Not(IsEmpty()));
  ASSERT_THAT(inner_report.frames, Not(IsEmpty()));
  EXPECT_EQ(outer_report.frames[0].label, "ThrowRuntimeError");
  EXPECT_EQ(inner_report.frames[0].label, "ThrowLogicError");
}

// Both cases throw the same object again after an unrelated throw on the same thread. The message
// "again" and the original frames show that the report follows the object, not the latest throw.
TEST(FaultReportFrames, RethrowKeepsTheFramesOfTheOriginalThrow) {
  struct Case {
    std::string name;
    std::function<std::exception_ptr()> fault;
  };
  const Case cases[] = {
      {"throw;",
       [] {
         return CaughtFrom([] {
           try {
             fault_probe::ThrowRuntimeError("again");
           } catch (...) {
             CaughtFrom([] { fault_probe::ThrowLogicError(); });  // an unrelated throw between
             throw;
           }
         });
       }},
      {"std::rethrow_exception",
       [] {
         std::exception_ptr first = CaughtFrom([] { fault_probe::ThrowRuntimeError("again"); });
         CaughtFrom([] { fault_probe::ThrowLogicError(); });  // an unrelated throw between
         // Capturing `first` by reference works because CaughtFrom runs the rethrow before this
         // lambda returns.
         return CaughtFrom([&] { std::rethrow_exception(first); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultReport report = Report(c.fault());
    EXPECT_EQ(report.message, "again");
    ASSERT_THAT(report.frames, Not(IsEmpty()));
    EXPECT_EQ(report.frames[0], (Frame{std::string(kProbesPath), fault_probe::kRuntimeErrorLine,
                                       "ThrowRuntimeError"}));
  }
}

// The barrier makes both threads throw and catch before either calls Report, so each report is
// made while the other thread's throw is also recorded. Twenty rounds repeat this with different
// interleavings.
TEST(FaultReportFrames, ConcurrentThrowsOnTwoThreadsGetTheirOwnFrames) {
  constexpr int kRounds = 20;
  // Each round both threads have thrown before either reports.
  std::barrier both_thrown(2);
  std::vector<FaultReport> first_reports(kRounds);
  std::vector<FaultReport> second_reports(kRounds);
  // run takes a plain function pointer, which the captureless lambdas passed below convert to.
  auto run = [&](void (*thrower)(), std::vector<FaultReport>* reports) {
    for (int round = 0; round < kRounds; ++round) {
      try {
        thrower();
      } catch (...) {
        std::exception_ptr fault = std::current_exception();
        // The exception_ptr keeps the caught object alive while the thread waits at the barrier.
        both_thrown.arrive_and_wait();
        (*reports)[static_cast<std::size_t>(round)] = Report(fault);
      }
    }
  };
  std::thread first(
      run, [] { fault_probe::ThrowRuntimeError("first"); }, &first_reports);
  std::thread second(
      run, [] { fault_probe::ThrowLogicError(); }, &second_reports);
  first.join();
  second.join();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const FaultReport& a = first_reports[static_cast<std::size_t>(round)];
    const FaultReport& b = second_reports[static_cast<std::size_t>(round)];
    ASSERT_THAT(a.frames, Not(IsEmpty()));
    ASSERT_THAT(b.frames, Not(IsEmpty()));
    EXPECT_EQ(a.frames[0], (Frame{std::string(kProbesPath), fault_probe::kRuntimeErrorLine,
                                  "ThrowRuntimeError"}));
    EXPECT_EQ(b.frames[0],
              (Frame{std::string(kProbesPath), fault_probe::kLogicErrorLine, "ThrowLogicError"}));
    EXPECT_EQ(a.message, "first");
    EXPECT_EQ(b.message, "logic");
  }
}

// Frames are recorded on the throwing thread, so a report on another thread has none. The message
// still comes from the object itself.
TEST(FaultReportFrames, ReportOnAnotherThreadThanTheThrowHasNoFrames) {
  std::exception_ptr fault;
  std::thread thrower([&] { fault = CaughtFrom([] { fault_probe::ThrowRuntimeError("away"); }); });
  thrower.join();
  FaultReport report = Report(fault);
  EXPECT_EQ(report.message, "away");
  EXPECT_THAT(report.frames, IsEmpty());
}

// After 100 later throws on the same thread, the early throw's frames are no longer held, but
// message and type are still read from the object.
TEST(FaultReportFrames, ThrowForgottenAfterManyLaterThrowsHasNoFrames) {
  std::exception_ptr early = CaughtFrom([] { fault_probe::ThrowRuntimeError("early"); });
  std::vector<std::exception_ptr> later;  // kept alive: no address is reused
  for (int i = 0; i < 100; ++i)
    later.push_back(CaughtFrom([] { fault_probe::ThrowLogicError(); }));
  FaultReport report = Report(early);
  EXPECT_EQ(report.message, "early");
  EXPECT_EQ(report.type, "runtime_error");
  EXPECT_THAT(report.frames, IsEmpty());
}

TEST(FaultReportFrames, EmptyExceptionPointerGivesNilAndNoFrames) {
  FaultReport report = Report(nullptr);
  EXPECT_EQ(report.message, "<nil>");
  EXPECT_EQ(report.type, "");
  EXPECT_THAT(report.frames, IsEmpty());
}

// message is matched as a whole-string regular expression, which is why the dot in "2\\.5" is
// escaped. A pointer to a std::exception reports what(), a pointer to another class reports its
// address in hex, and a null pointer reports "<nil>".
TEST(FaultReportMessage, MessageAndTypeFollowTheThrownValue) {
  // Static storage keeps the thrown pointers valid after each lambda returns and while Report
  // reads through them.
  static std::out_of_range out_of_range("pointed at");
  static fault_probe::Boom boom;
  struct Case {
    std::string name;
    std::function<void()> thrower;
    std::string message;  // a regular expression
    std::string type;
  };
  const Case cases[] = {
      {"std::runtime_error", [] { throw std::runtime_error("boom"); }, "boom", "runtime_error"},
      {"own std::exception", [] { throw fault_probe::Failure(); }, "failure of the probe",
       "Failure"},
      {"std::string", [] { throw std::string("text fault"); }, "text fault", "string"},
      {"string literal", [] { throw "literal fault"; }, "literal fault", "string"},
      {"std::string_view", [] { throw std::string_view("viewed"); }, "viewed", "string"},
      {"int", [] { throw 42; }, "42", "int"},
      {"negative long", [] { throw -7L; }, "-7", "long"},
      {"unsigned long long", [] { throw 18446744073709551615ULL; }, "18446744073709551615",
       "unsigned long long"},
      {"double", [] { throw 2.5; }, "2\\.5", "double"},
      {"bool", [] { throw true; }, "true", "bool"},
      {"char", [] { throw 'x'; }, "x", "char"},
      {"class that is not an exception", [] { throw fault_probe::Boom{7}; },
       "exception of type fault_probe::Boom", "Boom"},
      {"class template", [] { throw fault_probe::Box<int>{}; },
       "exception of type fault_probe::Box<int>", "Box<int>"},
      {"pointer to a std::exception", [] { throw &out_of_range; }, "pointed at", "out_of_range"},
      {"pointer to a class", [] { throw &boom; }, "0x[0-9a-f]+", "Boom"},
      {"null pointer", [] { throw static_cast<fault_probe::Boom*>(nullptr); }, "<nil>", "Boom"},
      {"nullptr", [] { throw nullptr; }, "<nil>", "nullptr_t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultReport report = ReportOf(c.thrower);
    EXPECT_THAT(report.message, MatchesRegex(c.message));
    EXPECT_EQ(report.type, c.type);
  }
}

// errorTypeName strips one pointer level and const, so a pointer to pointer and a function pointer
// give an empty name. std::string, std::string* and const char* all give "string".
TEST(ErrorTypeName, NamesTheTypeWithoutQualifiers) {
  struct Case {
    std::string name;
    const std::type_info& type;
    std::string expected;
  };
  const Case cases[] = {
      {"standard class", typeid(std::runtime_error), "runtime_error"},
      {"own class", typeid(fault_probe::Boom), "Boom"},
      {"pointer gives the pointee", typeid(fault_probe::Boom*), "Boom"},
      {"pointer to const", typeid(const fault_probe::Boom*), "Boom"},
      {"pointer to pointer has no name", typeid(fault_probe::Boom**), ""},
      {"class template keeps its arguments", typeid(fault_probe::Box<int>), "Box<int>"},
      {"ABI tag dropped", typeid(std::ios_base::failure), "failure"},
      {"fundamental", typeid(unsigned long), "unsigned long"},
      {"std::string", typeid(std::string), "string"},
      {"pointer to std::string", typeid(std::string*), "string"},
      {"C string", typeid(const char*), "string"},
      {"nullptr", typeid(std::nullptr_t), "nullptr_t"},
      {"function pointer", typeid(void (*)()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorTypeName(c.type), c.expected);
  }
}

}  // namespace
}  // namespace fault
