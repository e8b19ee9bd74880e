// Crash reports for fatal signals.
//
// The handler first writes what needs no allocation (the signal and the raw
// addresses, from a fixed buffer with write(2)), then symbolises, which does
// allocate and read files: in a process broken badly enough that fails, and
// the raw addresses are what is left. A crash while reporting ends the process
// at once, as all five signals get their default action back before anything
// else is done. Crashes of two threads at the same moment are not
// coordinated: the first default action taken ends the process, perhaps
// before the other report is complete.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "fault/fault.h"
#include "fault/internal/capture.h"
#include "fault/internal/symbols.h"

namespace fault {
namespace {

struct CrashSignal {
  int number;
  std::string_view name;
  std::string_view text;
  bool has_address;  // si_addr names the faulting address
};

constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV", "segmentation violation", true},
    {SIGBUS, "SIGBUS", "bus error", true},
    {SIGFPE, "SIGFPE", "floating-point exception", true},
    {SIGILL, "SIGILL", "illegal instruction", true},
    {SIGABRT, "SIGABRT", "abort", false},
};

// Usable room of an alternate signal stack, and the guard page below it.
constexpr std::size_t kAltStackSize = std::size_t{256} * 1024;

// The form of the reports; set before the handlers are installed.
CrashReportFormat g_format = CrashReportFormat::kText;

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(STDERR_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Text assembled in a fixed buffer and written to standard error with
// write(2), as a signal handler may.
class RawWriter {
 public:
  RawWriter() = default;
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;
  ~RawWriter() { Flush(); }

  RawWriter& Text(std::string_view text) {
    for (char c : text)
      Put(c);
    return *this;
  }

  RawWriter& Hex(std::uintptr_t value) {
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0);
    Text("0x");
    while (count > 0)
      Put(digits[--count]);
    return *this;
  }

  // `text` inside a JSON string: '"', '\\' and control characters escaped.
  RawWriter& JsonText(std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        Put('\\');
        Put(c);
      } else if (u < 0x20) {
        Text("\\u00");
        Put("0123456789abcdef"[u >> 4]);
        Put("0123456789abcdef"[u & 0xF]);
      } else {
        Put(c);
      }
    }
    return *this;
  }

  // `value` in decimal, at least `width` digits.
  RawWriter& Digits(std::int64_t value, int width) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || count < width);
    while (count > 0)
      Put(digits[--count]);
    return *this;
  }

  // The opening of a JSON log line at level FATAL, stamped with the current
  // time in UTC: {"timestamp":"2024-05-01T12:00:00.123Z","level":"FATAL",
  RawWriter& JsonLineStart() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The civil date of the day count (days since 1970-01-01).
    std::int64_t days = now.tv_sec / 86400;
    std::int64_t secs = now.tv_sec % 86400;
    if (secs < 0) {
      secs += 86400;
      --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    Text("{\"timestamp\":\"").Digits(year, 4).Text("-").Digits(month, 2).Text("-");
    Digits(day, 2).Text("T").Digits(secs / 3600, 2).Text(":").Digits(secs / 60 % 60, 2);
    Text(":").Digits(secs % 60, 2).Text(".").Digits(now.tv_nsec / 1000000, 3);
    return Text("Z\",\"level\":\"FATAL\",");
  }

  RawWriter& Decimal(std::int64_t value) {
    char digits[24];
    int count = 0;
    bool negative = value < 0;
    auto magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) Put('-');
    while (count > 0)
      Put(digits[--count]);
    return *this;
  }

  void Flush() {
    WriteAll(buffer_, size_);
    size_ = 0;
  }

 private:
  void Put(char c) {
    if (size_ == sizeof buffer_) Flush();
    buffer_[size_++] = c;
  }

  // Large enough for most JSON lines to go out with one write.
  char buffer_[4096];
  std::size_t size_ = 0;
};

void RestoreDefaultActions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const CrashSignal& signal : kCrashSignals)
    sigaction(signal.number, &action, nullptr);
}

void WriteFrames(const internal::StackCapture& stack) {
  const bool json = g_format == CrashReportFormat::kJson;
  try {
    internal::Symbolizer symbolizer;
    std::vector<internal::SourceFrame> found;
    for (int i = 0; i < stack.count; ++i)
      symbolizer.Symbolize(stack.pcs[i], &found);
    RawWriter out;
    if (json) out.JsonLineStart().Text("\"message\":\"fatal fault: frames\",\"stackTrace\":[");
    if (!json) out.Text("frames:\n");
    bool first = true;
    for (const internal::SourceFrame& source : found) {
      Frame frame = internal::CutFrame(source.function, source.file, source.line);
      if (json) {
        out.Text(first ? "\"" : ",\"").JsonText(frame.path).Text(":").Decimal(frame.line);
        out.Text(" ").JsonText(frame.label).Text("\"");
      } else {
        out.Text("  ").Text(frame.path).Text(":").Decimal(frame.line).Text(" ").Text(frame.label);
        out.Text("\n");
      }
      first = false;
    }
    if (json) out.Text("]}\n");
  } catch (...) {
    RawWriter out;
    if (json) {
      out.JsonLineStart().Text("\"message\":\"fatal fault: frames cannot be symbolised\"}\n");
    } else {
      out.Text("frames: cannot be symbolised\n");
    }
  }
}

// The first part of a report: the signal and the raw addresses.
void WriteSignal(int number, const siginfo_t* info, const internal::StackCapture& stack) {
  const bool json = g_format == CrashReportFormat::kJson;
  const CrashSignal* signal = nullptr;
  for (const CrashSignal& known : kCrashSignals) {
    if (known.number == number) signal = &known;
  }
  RawWriter out;
  if (json) out.JsonLineStart().Text("\"message\":\"");
  out.Text("fatal fault: ");
  if (signal != nullptr) {
    out.Text(signal->name).Text(": ").Text(signal->text);
    if (signal->has_address && info != nullptr && info->si_code > 0) {
      out.Text(" at address ").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
  } else {
    out.Text("signal ").Decimal(number);
  }
  if (json) {
    out.Text("\",\"addresses\":[");
    for (int i = 0; i < stack.count; ++i)
      out.Text(i == 0 ? "\"" : ",\"").Hex(stack.pcs[i]).Text("\"");
    out.Text("]}\n");
    return;
  }
  out.Text("\naddresses:");
  for (int i = 0; i < stack.count; ++i)
    out.Text(" ").Hex(stack.pcs[i]);
  out.Text("\n");
}

void OnCrash(int number, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  RestoreDefaultActions();
  internal::StackCapture stack;
  internal::CaptureInterruptedStack(&stack);
  WriteSignal(number, info, stack);
  WriteFrames(stack);
  errno = saved_errno;
  // The signal is blocked while its handler runs: raised again, it is
  // delivered with the default action as soon as the handler returns.
  raise(number);
}

// The alternate signal stack of a thread, released when the thread ends.
struct AltStack {
  void* mapping = nullptr;
  std::size_t mapping_size = 0;
  stack_t previous{};

  AltStack() = default;
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

  ~AltStack() {
    if (mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0) {
      return;  // still in use; leave it
    }
    if (current.ss_sp != nullptr &&
        static_cast<char*>(current.ss_sp) >= static_cast<char*>(mapping) &&
        static_cast<char*>(current.ss_sp) < static_cast<char*>(mapping) + mapping_size) {
      sigaltstack(&previous, nullptr);
    }
    munmap(mapping, mapping_size);
  }
};

thread_local AltStack t_alt_stack;

}  // namespace

void PrepareThreadForCrashReports() {
  AltStack& alt = t_alt_stack;
  if (alt.mapping != nullptr) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_size >= kAltStackSize) {
    return;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = kAltStackSize + page;
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  mprotect(mapping, page, PROT_NONE);  // the guard page: stacks grow down
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kAltStackSize;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, &alt.previous) != 0) {
    munmap(mapping, size);
    return;
  }
  alt.mapping = mapping;
  alt.mapping_size = size;
}

void InstallCrashHandlers(CrashReportFormat format) {
  g_format = format;
  PrepareThreadForCrashReports();
  // Let the unwinder do its one-time set-up now rather than in a handler.
  internal::StackCapture warm_up;
  internal::CaptureStack(0, &warm_up);
  struct sigaction action {};
  action.sa_sigaction = &OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const CrashSignal& signal : kCrashSignals)
    sigaction(signal.number, &action, nullptr);
}

}  // namespace fault
