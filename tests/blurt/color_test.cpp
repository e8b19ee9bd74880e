// Coloured dumps: the escapes each piece gets, that the text is otherwise
// the same, and when a dump is coloured on its own.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blurt/blurt.h"
#include "blurt/internal/common.h"
#include "test_types.h"

namespace testtypes {

// A record with a field of each kind that gets its own colour treatment: number, text, float,
// bool, sequence, null pointer, bytes and map.
struct Painted {
  int Count;
  std::string Name;
  double Ratio;
  bool On;
  std::vector<int> Nums;
  int* Missing;
  std::vector<std::uint8_t> Raw;
  std::map<std::string, int> Index;
};
REFLECT_RECORD(testtypes, Painted, (), (Count, Name, Ratio, On, Nums, Missing, Raw, Index))

}  // namespace testtypes

namespace {

// The text without its SGR escapes.
std::string withoutEscapes(const std::string& s) {
  // Skips from ESC [ through the next 'm'; the loop's ++i then steps past that 'm'. An ESC [ with
  // no later 'm' drops the rest of the text.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i = s.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Always forces escapes whatever the output is. Addresses are turned off so a pointer's text does
// not change from run to run.
blurt::ConfigState colored() {
  blurt::ConfigState cs;
  cs.Color = blurt::ColorMode::Always;
  cs.DisablePointerAddresses = true;
  return cs;
}

TEST(ColorTest, ColoredDumpSpellsOutEachPiecesColor) {
  std::vector<int> nums = {1, 2};
  // Reserving 3 makes the expected text read cap=3, distinct from len=2.
  nums.reserve(3);
  testtypes::Painted p{7, "hi", 0.5, true, std::move(nums), nullptr, {0x41}, {{"k", 1}}};
  const std::string got = colored().Sdump(p);
  // Each kind of piece is wrapped in its own escape and closed by a reset: type names, field
  // names, numbers and bools, texts, the length/capacity note, and nil. Hex dump lines and
  // punctuation stay bare.
  EXPECT_EQ(got,
            "(\x1b[36mtesttypes.Painted\x1b[0m) {\n"
            " \x1b[1mCount\x1b[0m: (\x1b[36mint\x1b[0m) \x1b[33m7\x1b[0m,\n"
            " \x1b[1mName\x1b[0m: (\x1b[36mstring\x1b[0m) \x1b[2m(len=2)\x1b[0m "
            "\x1b[32m\"hi\"\x1b[0m,\n"
            " \x1b[1mRatio\x1b[0m: (\x1b[36mfloat64\x1b[0m) \x1b[33m0.5\x1b[0m,\n"
            " \x1b[1mOn\x1b[0m: (\x1b[36mbool\x1b[0m) \x1b[33mtrue\x1b[0m,\n"
            " \x1b[1mNums\x1b[0m: (\x1b[36m[]int\x1b[0m) \x1b[2m(len=2 cap=3)\x1b[0m {\n"
            "  (\x1b[36mint\x1b[0m) \x1b[33m1\x1b[0m,\n"
            "  (\x1b[36mint\x1b[0m) \x1b[33m2\x1b[0m\n"
            " },\n"
            " \x1b[1mMissing\x1b[0m: (\x1b[36m*int\x1b[0m)(\x1b[31m<nil>\x1b[0m),\n"
            " \x1b[1mRaw\x1b[0m: (\x1b[36m[]uint8\x1b[0m) \x1b[2m(len=1 cap=1)\x1b[0m {\n"
            "  00000000  41                                                |A|\n"
            " },\n"
            " \x1b[1mIndex\x1b[0m: (\x1b[36mmap[string]int\x1b[0m) \x1b[2m(len=1)\x1b[0m {\n"
            "  (\x1b[36mstring\x1b[0m) \x1b[2m(len=1)\x1b[0m \x1b[32m\"k\"\x1b[0m: "
            "(\x1b[36mint\x1b[0m) \x1b[33m1\x1b[0m\n"
            " }\n"
            "}\n");
}

// Address printing is turned back on, and small text and depth caps produce a cut marker and a
// depth marker. The address gets its own escape, while the cut, depth and nil markers share one.
TEST(ColorTest, MarksAddressesAndCutsAreColoredAsMarks) {
  blurt::ConfigState cs = colored();
  cs.DisablePointerAddresses = false;
  cs.MaxTextBytes = 2;
  cs.MaxDepth = 1;
  int x = 5;
  int* px = &x;
  char addr[32];
  // The address is formatted with %p so the expected text matches however the dump writes it.
  std::snprintf(addr, sizeof addr, "%p", static_cast<void*>(&x));
  std::vector<std::vector<int>> nested = {{1}};
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case table[] = {
      {"address", cs.Sdump(px),
       std::string("(\x1b[36m*int\x1b[0m)(\x1b[35m") + addr + "\x1b[0m)(\x1b[33m5\x1b[0m)\n"},
      {"cut text", cs.Sdump(std::string("abcd")),
       "(\x1b[36mstring\x1b[0m) \x1b[2m(len=4)\x1b[0m \x1b[32m\"ab\"\x1b[0m "
       "\x1b[31m<2 bytes left out>\x1b[0m\n"},
      {"depth", cs.Sdump(nested),
       "(\x1b[36m[][]int\x1b[0m) \x1b[2m(len=1 cap=1)\x1b[0m {\n"
       " (\x1b[36m[]int\x1b[0m) \x1b[2m(len=1 cap=1)\x1b[0m {\n"
       "  \x1b[31m<max depth reached>\x1b[0m\n"
       " }\n"
       "}\n"},
      {"absent", cs.Sdump(nullptr), "(\x1b[36minterface {}\x1b[0m) \x1b[31m<nil>\x1b[0m\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Colour adds escapes and nothing else: without them, a coloured dump is
// the plain one, over the paths a plain dump takes at once (fields and
// elements written whole, texts that need quoting, method texts, caps,
// cycles, hidden fields).
TEST(ColorTest, ColoredDumpWithoutEscapesIsThePlainDump) {
  // A record pointing at itself exercises the cycle marker.
  testtypes::N cycle;
  cycle.Next = &cycle;
  // The texts include one needing an escape, multi-byte UTF-8 and the empty text, which has no
  // length note.
  std::vector<std::string> texts = {"plain", "tab\there", "caf\xc3\xa9", ""};
  testtypes::Stringer stringer{3};
  struct Case {
    const char* name;
    std::function<std::string(const blurt::ConfigState&)> dump;
  };
  const Case cases[] = {
      {"record",
       [](const blurt::ConfigState& cs) {
         // A negative number, a text holding a quote, a large float and empty containers, all in
         // one record.
         return cs.Sdump(testtypes::Painted{-1, "x\"y", 1e21, false, {}, nullptr, {}, {}});
       }},
      {"texts", [&](const blurt::ConfigState& cs) { return cs.Sdump(texts); }},
      {"cycle", [&](const blurt::ConfigState& cs) { return cs.Sdump(&cycle); }},
      {"method", [&](const blurt::ConfigState& cs) { return cs.Sdump(stringer); }},
      {"hidden",
       [](const blurt::ConfigState& cs) {
         return cs.Sdump(testtypes::Hidden({1, 2, 3, 4}, "t\x01"));
       }},
      {"bytes",
       [](const blurt::ConfigState& cs) { return cs.Sdump(std::vector<std::uint8_t>(40, 'z')); }},
      {"several", [](const blurt::ConfigState& cs) { return cs.Sdump(1u, 'c', nullptr, 2.5f); }},
  };
  // The second pass repeats every case under caps, so cut markers are compared with and without
  // colour too.
  for (bool capped : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (capped ? " capped" : ""));
      blurt::ConfigState plain;
      if (capped) {
        plain.MaxTextBytes = 3;
        plain.MaxElements = 2;
        plain.MaxBytes = 20;
      }
      // The colour config is copied from the plain one, so Color is the only setting that differs.
      blurt::ConfigState color = plain;
      color.Color = blurt::ColorMode::Always;
      const std::string painted = c.dump(color);
      // Checks that escapes were really written. Otherwise the comparison below could pass with
      // colour ignored.
      EXPECT_NE(painted.find('\x1b'), std::string::npos);
      EXPECT_EQ(withoutEscapes(painted), c.dump(plain));
    }
  }
}

TEST(ColorTest, OnlyDumpsAreColored) {
  blurt::ConfigState cs = colored();
  const std::vector<int> v = {1};
  // Sprintf in all three verbs, Sprint and Sprintln stay plain even with Color set to Always.
  for (const std::string& s : {cs.Sprintf("%v %+v %#v", v, v, v), cs.Sprint(v), cs.Sprintln(v)}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(s.find('\x1b'), std::string::npos);
  }
}

// Sets (or, for null, unsets) an environment variable for its life.
class ScopedEnv {
 public:
  // Saves the old value if there is one; the destructor restores it, or unsets the variable if
  // there was none. Only the name pointer is kept, so the name must outlive the object, as string
  // literals do here.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copying is deleted so the restore runs exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The variables that decide Auto, all unset but TERM.
struct CleanEnv {
  // Members are destroyed in reverse order, each restoring its own variable when the test case
  // ends.
  ScopedEnv a{"AWS_LAMBDA_FUNCTION_NAME", nullptr};
  ScopedEnv b{"AWS_LAMBDA_RUNTIME_API", nullptr};
  ScopedEnv c{"_LAMBDA_SERVER_PORT", nullptr};
  ScopedEnv d{"NO_COLOR", nullptr};
  ScopedEnv e{"TERM", "xterm-256color"};
};

// A pseudo-terminal that passes bytes through as they are.
struct Terminal {
  int master = -1;
  int slave = -1;
  // If openpty fails, both descriptors stay -1, and the tests skip on slave < 0. Raw mode stops
  // the terminal from rewriting bytes such as newlines. Making the master non-blocking lets Read
  // stop once it is drained.
  Terminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Reads until read returns 0, or -1 once the non-blocking master has nothing left.
  std::string Read() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// Runs `body` with descriptor 1 on `fd`, then puts it back.
void WithStdoutOn(int fd, const std::function<void()>& body) {
  // Flushing before the switch sends earlier buffered output to the old target. Flushing after it
  // makes the body's output reach fd before descriptor 1 is put back.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

TEST(ColorTest, AutoColorsATerminalOnlyWhenTheEnvironmentAllows) {
  Terminal term;
  if (term.slave < 0) GTEST_SKIP() << "no pseudo-terminal to be had here";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct Case {
    const char* name;
    const char* var;
    const char* value;
    bool terminal;
    bool want;
  };
  // A pipe is not a terminal, and any of the Lambda variables turns colour off. NO_COLOR turns it
  // off only when non-empty, and TERM=dumb turns it off too.
  const Case cases[] = {
      {"terminal", nullptr, nullptr, true, true},
      {"pipe", nullptr, nullptr, false, false},
      {"under Lambda (function name)", "AWS_LAMBDA_FUNCTION_NAME", "f", true, false},
      {"under Lambda (runtime API)", "AWS_LAMBDA_RUNTIME_API", "127.0.0.1:9001", true, false},
      {"under Lambda (server port)", "_LAMBDA_SERVER_PORT", "8001", true, false},
      {"NO_COLOR", "NO_COLOR", "1", true, false},
      {"NO_COLOR empty", "NO_COLOR", "", true, true},
      {"dumb terminal", "TERM", "dumb", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnv clean;
    std::optional<ScopedEnv> set;
    // Declared after clean, the case's variable overrides the clean baseline and is destroyed
    // first, so the restores unwind in order.
    if (c.var != nullptr) set.emplace(c.var, c.value);
    const int fd = c.terminal ? term.slave : pipeFds[1];
    using blurt::ColorMode;
    EXPECT_EQ(blurt::internal::colorsFor(ColorMode::Auto, fd), c.want);
    // Never and Always ignore both the environment and the descriptor. Auto on descriptor -1 is
    // never coloured.
    EXPECT_FALSE(blurt::internal::colorsFor(ColorMode::Never, fd));
    EXPECT_TRUE(blurt::internal::colorsFor(ColorMode::Always, fd));
    EXPECT_FALSE(blurt::internal::colorsFor(ColorMode::Auto, -1));
  }
  // Nothing is written to this pipe; it is only a non-terminal descriptor to test against.
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// What the default configuration's Dump writes to a terminal and to a pipe:
// coloured on the terminal alone, and never under Lambda, whose function
// dumps with the default configuration.
TEST(ColorTest, DefaultDumpToStdoutIsColoredOnATerminalOnly) {
  Terminal term;
  if (term.slave < 0) GTEST_SKIP() << "no pseudo-terminal to be had here";
  const std::vector<std::string> value = {"a", "b"};
  // The uncoloured reference text, from the default configuration.
  const std::string plain = blurt::Sdump(value);
  struct Case {
    const char* name;
    bool terminal;
    bool lambda;
    bool colored;
  };
  const Case cases[] = {
      {"terminal", true, false, true},
      {"pipe", false, false, false},
      {"terminal under Lambda", true, true, false},
      {"pipe under Lambda", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnv clean;
    std::optional<ScopedEnv> lambda;
    if (c.lambda) lambda.emplace("AWS_LAMBDA_FUNCTION_NAME", "kinesis-dump");
    std::string out;
    if (c.terminal) {
      // Dump writes the plain block, then BLURT writes a labelled line ending in " = " and the
      // same block. The checks below rely on both.
      WithStdoutOn(term.slave, [&] {
        blurt::Dump(value);
        (void)BLURT(value);
      });
      out = term.Read();
    } else {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      WithStdoutOn(fds[1], [&] {
        blurt::Dump(value);
        (void)BLURT(value);
      });
      // The write end is closed before reading so read reaches end of file instead of waiting.
      close(fds[1]);
      char buf[4096];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
      close(fds[0]);
    }
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colored) << out;
    const std::string text = withoutEscapes(out);
    // With escapes stripped, the output must begin with Dump's block and contain BLURT's labelled
    // copy.
    ASSERT_GE(text.size(), plain.size());
    EXPECT_EQ(text.substr(0, plain.size()), plain);
    EXPECT_NE(text.find(" = " + plain), std::string::npos) << text;
  }
}

}  // namespace
