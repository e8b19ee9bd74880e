// Crash reports: a fatal signal writes a report to standard error and ends
// the process with that signal. Each case runs in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "fault/fault.h"
#include "probes.h"

// The crash handler allocates on purpose once the raw addresses are out (to
// symbolise them); ThreadSanitizer would report each allocation of it as a
// signal-unsafe call. Only this test binary turns that report off.
extern "C" const char* __tsan_default_options() {
  return "report_signal_unsafe=0";
}

namespace fault {
namespace {

// Crashes the way `crash` does, with the crash handlers installed and
// without leaving a core file behind.
[[noreturn]] void CrashWithHandlers(void (*crash)(),
                                    CrashReportFormat format = CrashReportFormat::kText) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  InstallCrashHandlers(format);
  crash();
  std::_Exit(0);  // not reached when the crash ends the process
}

TEST(CrashReport, FatalSignalWritesReportAndEndsProcessBySignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    void (*crash)();
    int signal;
    std::string report;  // a regular expression over standard error
  };
  const Case cases[] = {
      {"bad memory access", [] { fault_probe::WriteToProtectedPage(); }, SIGSEGV,
       "fatal fault: SIGSEGV: segmentation violation at address 0x[0-9a-f]+\n"
       "addresses:( 0x[0-9a-f]+)+\n"
       "frames:\n"
       "  fault/probes\\.cpp:[0-9]+ WriteToProtectedPage\n"},
      {"stack overflow", [] { fault_probe::OverflowStack(0); }, SIGSEGV,
       "fatal fault: SIGSEGV: segmentation violation at address 0x[0-9a-f]+\n"
       "addresses:( 0x[0-9a-f]+){32}\n"
       "frames:\n"
       "(  fault/probes\\.cpp:[0-9]+ OverflowStack\n){32}"},
      {"abort", [] { fault_probe::CallAbort(); }, SIGABRT,
       "fatal fault: SIGABRT: abort\n"
       "addresses:( 0x[0-9a-f]+)+\n"
       "frames:\n"
       "(  .*\n)*"
       "  fault/probes\\.cpp:[0-9]+ CallAbort\n"},
      {"raised bus error", [] { std::raise(SIGBUS); }, SIGBUS, "fatal fault: SIGBUS: bus error\n"},
      {"raised floating-point exception", [] { std::raise(SIGFPE); }, SIGFPE,
       "fatal fault: SIGFPE: floating-point exception\n"},
      {"raised illegal instruction", [] { std::raise(SIGILL); }, SIGILL,
       "fatal fault: SIGILL: illegal instruction\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(CrashWithHandlers(c.crash), ::testing::KilledBySignal(c.signal), c.report);
  }
}

TEST(CrashReport, InTheJsonFormTheReportIsTwoFatalLogLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string start =
      R"(\{"timestamp":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z",)"
      R"("level":"FATAL",)";
  EXPECT_EXIT(
      CrashWithHandlers([] { fault_probe::WriteToProtectedPage(); }, CrashReportFormat::kJson),
      ::testing::KilledBySignal(SIGSEGV),
      "^" + start +
          R"("message":"fatal fault: SIGSEGV: segmentation violation at address )"
          R"(0x[0-9a-f]+","addresses":\["0x[0-9a-f]+"(,"0x[0-9a-f]+")*\]\})"
          "\n" +
          start +
          R"("message":"fatal fault: frames","stackTrace":\[)"
          R"("fault/probes\.cpp:[0-9]+ WriteToProtectedPage"(,"[^"]*")*\]\})"
          "\n$");
  EXPECT_EXIT(CrashWithHandlers([] { std::raise(SIGBUS); }, CrashReportFormat::kJson),
              ::testing::KilledBySignal(SIGBUS),
              "^" + start + R"("message":"fatal fault: SIGBUS: bus error","addresses":\[)");
}

}  // namespace
}  // namespace fault
