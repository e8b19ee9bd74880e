// kinesis-dump: the function's executable.
//
// Started by the Lambda runtime (with _LAMBDA_SERVER_PORT set) it serves the
// runtime's calls; started by today's runtimes as `bootstrap` (with
// AWS_LAMBDA_RUNTIME_API set) it pulls its invocations from the Runtime API.
// `kinesis-dump --event FILE` (or `-` for standard input) runs the function
// once on a payload read from a file, the way an invocation does, without
// the runtime. AWS_LAMBDA_LOG_FORMAT and AWS_LAMBDA_LOG_LEVEL set the log's
// format and level in every mode; with --deaggregate (or
// KINESIS_DUMP_DEAGGREGATE=1 in any mode) aggregated records are followed by
// their user records. A payload above 64 MiB (--max-event-bytes N sets
// another limit) is refused with one line and exit status 1, before it is
// read whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "function/handler.h"
#include "gob/limits.h"
#include "hosting/hosting.h"
#include "hosting/process.h"
#include "textbase/output_lock.h"

namespace {

int usage() {
  std::fputs(
      "usage: kinesis-dump                 serve the Lambda runtime (_LAMBDA_SERVER_PORT,\n"
      "                                    or AWS_LAMBDA_RUNTIME_API: the Runtime API)\n"
      "       kinesis-dump --event FILE [--deaggregate] [--max-event-bytes N]\n"
      "                                    run the function once on a payload file ('-': stdin);\n"
      "                                    --deaggregate: show aggregated records' user records;\n"
      "                                    --max-event-bytes: the largest payload taken\n"
      "                                    (default 67108864, as in the RPC mode)\n",
      stderr);
  return 2;
}

enum class Read { kOk, kFailed, kTooLarge };

// Reads the payload in `path` into `out`, unless it is larger than `limit`
// bytes: a regular file is refused by its size before any of it is read,
// anything else once one byte more than the limit has arrived.
Read readEvent(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Read::kFailed;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > limit) {
    if (fd != STDIN_FILENO) ::close(fd);
    return Read::kTooLarge;
  }
  // Read straight into the payload: sized from the file when it is a
  // regular one, grown as needed otherwise, up to one byte past the limit.
  const std::uint64_t most = limit < UINT64_MAX ? limit + 1 : limit;
  std::size_t used = 0;
  Read result = Read::kOk;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
      regular ? static_cast<std::uint64_t>(st.st_size) + 1 : 1 << 16, most)));
  for (;;) {
    if (used == out.size()) {
      if (used >= most) {
        result = Read::kTooLarge;
        break;
      }
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(2 * std::uint64_t{used}, most)));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = Read::kFailed;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  const int read_errno = errno;
  out.resize(used);
  if (fd != STDIN_FILENO) ::close(fd);
  errno = read_errno;
  return result;
}

// Reports a local run's failure in one line on standard error: as a JSON log
// line at ERROR in the JSON log format, else as the bare message.
void localError(const std::string& message) {
  if (hosting::ProcessLogSettings().Json()) {
    hosting::LogLine(hosting::LogLevel::kError, message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

// Runs the function once on the payload in `path`.
int runLocal(const std::string& path, std::uint64_t max_event_bytes, function::Handler handler) {
  std::vector<std::uint8_t> payload;
  switch (readEvent(path, max_event_bytes, payload)) {
    case Read::kOk:
      break;
    case Read::kFailed:
      localError("kinesis-dump: cannot read " + path + ": " + std::strerror(errno));
      return 1;
    case Read::kTooLarge:
      localError("kinesis-dump: " + path + ": the event is larger than " +
                 std::to_string(max_event_bytes) + " bytes (--max-event-bytes sets the limit)");
      return 1;
  }
  hosting::Invocation invocation;
  invocation.payload = std::move(payload);
  invocation.request_id = "local";
  invocation.deadline = std::chrono::system_clock::now() + std::chrono::minutes(15);
  hosting::InvokeReply reply = hosting::Invoke(hosting::adaptHandler(handler), invocation);
  // In the JSON log format the invocation has logged the report already.
  if (reply.Error && !hosting::ProcessLogSettings().Json()) {
    std::fprintf(stderr, "%s: %s\n", reply.Error->Type.c_str(), reply.Error->Message.c_str());
    if (reply.Error->StackTrace) {
      for (const auto& f : *reply.Error->StackTrace) {
        std::fprintf(stderr, "  %s:%d %s\n", f.Path.c_str(), f.Line, f.Label.c_str());
      }
    }
  }
  // A dump that did not reach standard output whole is no success.
  if (const int err = textbase::StdoutWriteError()) {
    localError(std::string("kinesis-dump: writing standard output: ") + std::strerror(err));
    return 1;
  }
  return reply.Error ? 1 : 0;
}

// A byte count: decimal digits, at least 1.
bool parseByteCount(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed standard output must not be
  // taken by a socket or a file, which the dumps would then go into.
  hosting::OpenClosedStandardDescriptors();
  bool deaggregate = false;
  if (reflect::error err = function::ParseDeaggregateSetting(
          std::getenv(function::kDeaggregateVariable), deaggregate)) {
    hosting::LogFatal(err.Error());
  }
  function::OutputSettings output;
  if (reflect::error err = function::ReadOutputSettings(
          [](const char* name) -> const char* { return std::getenv(name); }, output)) {
    hosting::LogFatal(err.Error());
  }
  function::SetOutputSettings(output);
  const char* event = nullptr;
  bool deaggregate_flag = false;
  bool limit_flag = false;
  std::uint64_t max_event_bytes = gob::kMaxMessageSize;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--event") == 0 && i + 1 < argc && event == nullptr) {
      event = argv[++i];
    } else if (std::strcmp(argv[i], "--deaggregate") == 0 && !deaggregate_flag) {
      deaggregate_flag = true;
    } else if (std::strcmp(argv[i], "--max-event-bytes") == 0 && i + 1 < argc && !limit_flag &&
               parseByteCount(argv[i + 1], max_event_bytes)) {
      limit_flag = true;
      ++i;
    } else {
      return usage();
    }
  }
  if (event != nullptr) {
    hosting::TuneMemory();
    hosting::StopGracefullyOnSigterm();
    hosting::StartLogging();
    try {
      return runLocal(event, max_event_bytes,
                      function::HandlerFor(deaggregate || deaggregate_flag));
    } catch (const std::bad_alloc&) {
      localError(std::string("kinesis-dump: ") + event + ": out of memory for the event");
      return 1;
    }
  }
  if (deaggregate_flag || limit_flag) return usage();  // the flags are the local mode's
  hosting::startHosting(function::HandlerFor(deaggregate));
}
