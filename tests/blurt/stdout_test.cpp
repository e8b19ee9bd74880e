#include <gtest/gtest.h>

#include <cstdio>
#include <new>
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
