#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "blurt/blurt.h"
#include "check.h"

namespace {

// Concurrent dumps to standard output each stay one block.
TEST(StdoutDumpTest, ConcurrentDumpsDoNotInterleave) {
  constexpr int kThreads = 8;
  constexpr int kDumps = 40;
  const std::string out = blurttest::CaptureStdout([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        std::vector<std::string> lines(50, "thread-" + std::to_string(t));
        for (int i = 0; i < kDumps; ++i)
          blurt::Dump(lines);
      });
    }
    for (auto& th : threads)
      th.join();
  });

  std::string block0 = blurt::Sdump(std::vector<std::string>(50, "thread-0"));
  ASSERT_EQ(out.size(), block0.size() * kThreads * kDumps);
  for (std::size_t at = 0; at < out.size(); at += block0.size()) {
    std::string block = out.substr(at, block0.size());
    std::size_t name = block.find("thread-");
    ASSERT_NE(name, std::string::npos);
    std::string want = blurt::Sdump(std::vector<std::string>(50, block.substr(name, 8)));
    ASSERT_EQ(block, want) << "at byte " << at;
  }
}

// Dumps to standard output when printed, as a String method that logs does.
struct DumpsWhenPrinted {
  bool Dumps = false;
  std::string String() const {
    if (Dumps) blurt::Dump(std::string("nested"));
    return "printed";
  }
};

// A value's String method that dumps to standard output itself, called by a
// dump large enough to hold the lock over the blocks of output by then,
// writes its own dump (before what the outer one still holds) instead of
// waiting for that lock for ever.
TEST(StdoutDumpTest, AStringMethodThatDumpsDoesNotWaitForTheDumpThatCallsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);  // a dump that waits for ever ends the child
        std::vector<DumpsWhenPrinted> values(20000);
        const std::string quiet = blurt::Sdump(values);
        const std::string nested = "(string) (len=6) \"nested\"\n";
        values.back().Dumps = true;
        const std::string out = blurttest::CaptureStdout([&] { blurt::Dump(values); });
        const std::size_t at = out.find(nested);
        const bool whole = at != std::string::npos && out.size() == quiet.size() + nested.size() &&
                           out.substr(0, at) + out.substr(at + nested.size()) == quiet;
        std::fprintf(stderr, "%s\n", whole ? "dumped" : out.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^dumped\n$");
}

}  // namespace

namespace atexit_types {

// What exit handlers and static destructors dump: a plain struct first
// described after the exit handler is registered, a field that prints
// through an appended String text longer than a short string holds, and
// the default configuration with an indentation of its own.
struct ExitName {
  std::string S = std::string(40, 'n');
  std::string String() const { return S; }
  void AppendString(std::string& out) const { out += S; }
};
struct ExitRecord {
  ExitName N;
  int X = 1;
};

}  // namespace atexit_types

namespace {

using atexit_types::ExitName;
using atexit_types::ExitRecord;

// The dump each of them must write, as a line on standard error.
void reportExitDump(const char* who) {
  const std::string indent(20, '.');
  const std::string want = "(atexit_types.ExitRecord) {\n" + indent + "N: (atexit_types.ExitName) " +
                           std::string(40, 'n') + ",\n" + indent + "X: (int) 1\n}\n";
  const std::string got = blurt::Sdump(ExitRecord{});
  std::fprintf(stderr, "%s: %s\n", who, got == want ? "whole" : got.c_str());
}

// Dumps from its destructor once armed. Made before the printer's own
// objects, so destroyed after them.
struct DumpsWhenDestroyed {
  bool armed = false;
  ~DumpsWhenDestroyed() {
    if (armed) reportExitDump("static destructor");
  }
};
DumpsWhenDestroyed dumpsWhenDestroyed;

// Dumps made after main returns, by an exit handler (after this thread's
// own objects are destroyed) and by a static destructor (after the
// library's), are whole and safe.
TEST(DumpAtExitTest, ExitHandlersAndStaticDestructorsDump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        blurt::Config.Indent = std::string(20, '.');
        std::atexit([] { reportExitDump("exit handler"); });
        dumpsWhenDestroyed.armed = true;
        // Described now; this thread keeps the method text and the output
        // buffer for its next dump.
        blurt::Dump(ExitRecord{});
        std::exit(0);
      },
      testing::ExitedWithCode(0), "exit handler: whole\nstatic destructor: whole\n");
}

}  // namespace

// A sink that runs out of memory, the way one that holds what it is given
// does.
class ExhaustedWriter final : public blurt::Writer {
 public:
  void Write(std::string_view) override {
    ++writes;
    throw std::bad_alloc();
  }
  int writes = 0;
};

// A sink that fails, whether on the dump's last output (a small value, held
// by the dump until it ends) or in the middle (a value larger than what the
// dump holds), fails the dump call with its exception, which the caller can
// catch; nothing is given to the sink after it failed.
TEST(WriterFailureTest, ASinkThatFailsFailsTheDumpCallAndIsNotCalledAgain) {
  const std::vector<std::string> small(3, "x");
  const std::vector<std::string> large(100000, "a line of the dump");
  struct Case {
    const char* name;
    const std::vector<std::string>* value;
  };
  for (const Case& c : {Case{"small", &small}, Case{"large", &large}}) {
    SCOPED_TRACE(c.name);
    ExhaustedWriter w;
    EXPECT_THROW(blurt::Fdump(w, *c.value), std::bad_alloc);
    EXPECT_EQ(w.writes, 1);
  }
}
