// Naming and cutting of report frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fault/internal/symbols.h"

namespace fault::internal {
namespace {

// CutFrame counts the '/' in the function name (c) and keeps the last c + 2 components of the
// path. For example, "app/worker.Job.run" has c = 1, so "/opt/build/src/app/worker/job" is cut to
// "app/worker/job". The label is what follows the last '/' of the function name, then what follows
// its first '.'. So "vec.Vector::operator/" gives an empty label, and "operator/=" gives "=". The
// line keeps its low 32 bits, read as signed: 2^32 + 5 becomes 5, and -1 stays -1.
TEST(CutFrame, PathKeepsComponentsByTheSlashesOfTheFunctionName) {
  struct Case {
    std::string function;
    std::string source_path;
    std::int64_t line;
    Frame expected;
  };
  const Case cases[] = {
      // c = 1: the last three components.
      {"app/worker.Job.run",
       "/opt/build/src/app/worker/job",
       12,
       {"app/worker/job", 12, "Job.run"}},
      // c = 0: the last two components.
      {"function.handler",
       "/work/main/function/handler.cpp",
       30,
       {"function/handler.cpp", 30, "handler"}},
      {"main", "/src/tools/main.cpp", 5, {"tools/main.cpp", 5, "main"}},
      {"fault_probe.Widget::Explode",
       "/a/b/tests/fault/probes.cpp",
       7,
       {"fault/probes.cpp", 7, "Widget::Explode"}},
      // Exactly c + 2 '/' in the path: the path after the first one.
      {"function.handler", "/function/handler.cpp", 1, {"function/handler.cpp", 1, "handler"}},
      // Fewer '/' than needed: the whole path.
      {"function.handler", "handler.cpp", 2, {"handler.cpp", 2, "handler"}},
      {"function.handler", "function/handler.cpp", 3, {"function/handler.cpp", 3, "handler"}},
      {"a/b/c.F", "x/y/z.cpp", 4, {"x/y/z.cpp", 4, "F"}},
      {"", "", 0, {"", 0, ""}},
      // A '/' in a C++ name (an operator) counts like any other.
      {"vec.Vector::operator/", "/src/lib/vec/vector.cpp", 9, {"lib/vec/vector.cpp", 9, ""}},
      {"vec.Vector::operator/=", "/src/lib/vec/vector.cpp", 9, {"lib/vec/vector.cpp", 9, "="}},
      // Label: after the last '/', then after the first '.'.
      {"app/worker.Job.run.func1",
       "/w/app/worker/job.go",
       1,
       {"app/worker/job.go", 1, "Job.run.func1"}},
      {"no_dot_at_all", "/x/y.cpp", 1, {"x/y.cpp", 1, "no_dot_at_all"}},
      {"with/slash_no_dot", "/p/q/r.cpp", 1, {"p/q/r.cpp", 1, "slash_no_dot"}},
      // Line kept in 32 bits.
      {"f", "/x/y.cpp", (std::int64_t{1} << 32) + 5, {"x/y.cpp", 5, "f"}},
      {"f", "/x/y.cpp", -1, {"x/y.cpp", -1, "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + " in " + c.source_path);
    // SCOPED_TRACE tags any failure with the function and path of its case, because the table
    // holds several rows with the same function.
    EXPECT_EQ(CutFrame(c.function, c.source_path, c.line), c.expected);
  }
}

// QualifyFunctionName turns the first '::' into '.' and drops the return type, parameter list, cv
// and ref qualifiers, ABI tags and clone suffixes. Parentheses and spaces that belong to the name
// stay, as in "operator()", "operator new", "operator std::pair<int, int>", "(anonymous
// namespace)", a lambda's "{lambda(int)#1}", and "(my::E)1" inside template arguments.
TEST(QualifyFunctionName, ModuleDotRestWithoutSignature) {
  struct Case {
    std::string demangled;
    std::string expected;
  };
  const Case cases[] = {
      {"function::handler(hosting::InvocationContext const&, kinesis::EventBatch)",
       "function.handler"},
      {"main", "main"},
      {"GlobalThrow()", "GlobalThrow"},
      {"fault_probe::Widget::Explode() const", "fault_probe.Widget::Explode"},
      {"a::b::c::f(int) volatile &&", "a.b::c::f"},
      {"void my::Box<int>::put<char>(char) const", "my.Box<int>::put<char>"},
      {"std::vector<int, std::allocator<int> > my::make<int>(unsigned long)", "my.make<int>"},
      {"char const* my::name<char>()", "my.name<char>"},
      {"void f<int>(int)", "f<int>"},
      {"my::A::operator()(int) const", "my.A::operator()"},
      {"my::A::operator<(my::A const&) const", "my.A::operator<"},
      {"my::A::operator<<(std::ostream&)", "my.A::operator<<"},
      {"my::A::operator->() const", "my.A::operator->"},
      {"my::A::operator/(my::A const&)", "my.A::operator/"},
      {"my::A::operator new(unsigned long)", "my.A::operator new"},
      {"my::A::operator delete[](void*)", "my.A::operator delete[]"},
      {"my::A::operator bool() const", "my.A::operator bool"},
      {"my::A::operator std::pair<int, int>() const", "my.A::operator std::pair<int, int>"},
      {"(anonymous namespace)::Helper(int)", "(anonymous namespace).Helper"},
      {"function::handler(int)::{lambda(int)#1}::operator()(int) const",
       "function.handler::{lambda(int)#1}::operator()"},
      {"my::f[abi:cxx11](int)", "my.f"},
      {"my::f(int) [clone .cold]", "my.f"},
      {"my::f(void (*)(int), int (my::A::*)())", "my.f"},
      {"my::Tmpl<(my::E)1, 3>::run()", "my.Tmpl<(my::E)1, 3>::run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.demangled);
    EXPECT_EQ(QualifyFunctionName(c.demangled), c.expected);
  }
}

// LastScope keeps the part after the last '::' that is not inside template arguments. So
// "my::Box<std::pair<int, int> >" comes back whole, while "[abi:cxx11]" is dropped. A name with no
// '::', such as "unsigned int", comes back as it is.
TEST(LastScope, KeepsTheInnermostNameWithItsTemplateArguments) {
  struct Case {
    std::string demangled;
    std::string expected;
  };
  const Case cases[] = {
      {"std::runtime_error", "runtime_error"},
      {"my::Outer<a::B>::Inner", "Inner"},
      {"my::Box<std::pair<int, int> >", "Box<std::pair<int, int> >"},
      {"std::ios_base::failure[abi:cxx11]", "failure"},
      {"(anonymous namespace)::Local", "Local"},
      {"f()::Local", "Local"},
      {"unsigned int", "unsigned int"},
      {"Plain", "Plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.demangled);
    EXPECT_EQ(LastScope(c.demangled), c.expected);
  }
}

}  // namespace
}  // namespace fault::internal
