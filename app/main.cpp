// kinesis-dump: the function's executable.
//
// Started by the Lambda runtime (with _LAMBDA_SERVER_PORT set) it serves the
// runtime's calls; started by today's runtimes as `bootstrap` (with
// AWS_LAMBDA_RUNTIME_API set) it pulls its invocations from the Runtime API.
// `kinesis-dump --event FILE` (or `-` for standard input) runs the function
// once on a payload read from a file, the way an invocation does, without
// the runtime. AWS_LAMBDA_LOG_FORMAT and AWS_LAMBDA_LOG_LEVEL set the log's
// format and level in every mode; with --deaggregate (or KINESIS_DUMP_DEAGGREGATE=1 in any
// mode) aggregated records are followed by their user records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "function/handler.h"
#include "hosting/hosting.h"

namespace {

int usage() {
  std::fputs(
      "usage: kinesis-dump                 serve the Lambda runtime (_LAMBDA_SERVER_PORT,\n"
      "                                    or AWS_LAMBDA_RUNTIME_API: the Runtime API)\n"
      "       kinesis-dump --event FILE [--deaggregate]\n"
      "                                    run the function once on a payload file ('-': stdin);\n"
      "                                    --deaggregate: show aggregated records' user records\n",
      stderr);
  return 2;
}

bool readAll(const std::string& path, std::vector<std::uint8_t>& out) {
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read straight into the payload: sized from the file when it is a
  // regular one, grown as needed otherwise.
  struct stat st {};
  std::size_t used = 0;
  out.resize(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1
                                                          : std::size_t{1} << 16);
  bool ok = true;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  if (fd != STDIN_FILENO) ::close(fd);
  return ok;
}

// Runs the function once on the payload in `path`.
int runLocal(const std::string& path, function::Handler handler) {
  std::vector<std::uint8_t> payload;
  if (!readAll(path, payload)) {
    const std::string message = "kinesis-dump: cannot read " + path + ": " + std::strerror(errno);
    if (hosting::ProcessLogSettings().Json()) {
      hosting::LogLine(hosting::LogLevel::kError, message);
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
    return 1;
  }
  hosting::InvokeArgs args;
  args.Payload = std::move(payload);
  args.RequestId = "local";
  args.Deadline.Seconds = std::time(nullptr) + 900;
  hosting::InvokeReply reply = hosting::Invoke(hosting::adaptHandler(handler), args);
  // In the JSON log format the invocation has logged the report already.
  if (reply.Error && !hosting::ProcessLogSettings().Json()) {
    std::fprintf(stderr, "%s: %s\n", reply.Error->Type.c_str(), reply.Error->Message.c_str());
    if (reply.Error->StackTrace) {
      for (const auto& f : *reply.Error->StackTrace) {
        std::fprintf(stderr, "  %s:%d %s\n", f.Path.c_str(), f.Line, f.Label.c_str());
      }
    }
  }
  return reply.Error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool deaggregate = false;
  if (reflect::error err = function::ParseDeaggregateSetting(
          std::getenv(function::kDeaggregateVariable), deaggregate)) {
    hosting::LogFatal(err.Error());
  }
  const char* event = nullptr;
  bool deaggregate_flag = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--event") == 0 && i + 1 < argc && event == nullptr) {
      event = argv[++i];
    } else if (std::strcmp(argv[i], "--deaggregate") == 0 && !deaggregate_flag) {
      deaggregate_flag = true;
    } else {
      return usage();
    }
  }
  if (event != nullptr) {
    hosting::TuneMemory();
    hosting::StartLogging();
    return runLocal(event, function::HandlerFor(deaggregate || deaggregate_flag));
  }
  if (deaggregate_flag) return usage();  // the flag is the local mode's
  hosting::startHosting(function::HandlerFor(deaggregate));
}
