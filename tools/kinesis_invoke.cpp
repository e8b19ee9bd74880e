// kinesis-invoke: runs the function on a payload file the way the Lambda
// runtime does, over the runtime's RPC protocol.
//
//   kinesis-invoke --event FILE [--function PATH | --port N]
//                  [--client-context JSON] [--trace-id ID] [--request-id ID]
//
// Without --port it starts the function's executable (by default the
// kinesis-dump found next to this program, or in the build tree's hosting
// folder) on a free loopback port, with _LAMBDA_SERVER_PORT set, waits for
// it to listen, sends the payload as one "Function.Invoke", prints the
// reply and stops the function. The function's standard output (its dump)
// and standard error are this program's own, so the dump comes first, then
// the reply:
//
//   result: null
//
// or, for an error reply,
//
//   error: <Type>: <Message>
//     at <Path>:<Line> <Label>      (one line per frame of a fault)
//
// Exit status: 0 for a result, 1 for an error reply, 2 for usage errors and
// when the function cannot be started or reached.
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hosting/client.h"
#include "hosting/records.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the function may take to start listening.
constexpr milliseconds kStartBound{20000};
// How long the function may take to end once asked to.
constexpr milliseconds kStopBound{5000};

struct Options {
  std::string event;
  std::string function;
  std::optional<std::uint16_t> port;
  std::string client_context;
  std::string trace_id;
  std::string request_id = "kinesis-invoke";
};

int Usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "kinesis-invoke: %s\n", why);
  std::fputs(
      "usage: kinesis-invoke --event FILE [--function PATH | --port N]\n"
      "                      [--client-context JSON] [--trace-id ID] [--request-id ID]\n"
      "  --event FILE            the invocation payload ('-': standard input)\n"
      "  --function PATH         the function's executable (default: kinesis-dump)\n"
      "  --port N                invoke a function already serving on 127.0.0.1:N\n"
      "  --client-context JSON   the client context of the invocation\n"
      "  --trace-id ID           the trace id of the invocation\n"
      "  --request-id ID         the request id of the invocation\n",
      stderr);
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "kinesis-invoke: %s\n", what.c_str());
  return 2;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool ReadPayload(const std::string& path, std::vector<std::uint8_t>& out) {
  if (path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The directory holding this program.
std::string OwnDirectory() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<std::size_t>(n));
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The default function executable: next to this program, else in the build
// tree's hosting folder beside this program's folder.
std::string DefaultFunction() {
  const std::string dir = OwnDirectory();
  for (const std::string& candidate : {dir + "/kinesis-dump", dir + "/../hosting/kinesis-dump"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return dir + "/kinesis-dump";
}

// A loopback port that was free a moment ago.
std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

// The function's process: started with the port in its environment and this
// program's standard streams; stopped (and reaped) on destruction.
class FunctionProcess {
 public:
  FunctionProcess() = default;
  FunctionProcess(const FunctionProcess&) = delete;
  FunctionProcess& operator=(const FunctionProcess&) = delete;
  ~FunctionProcess() { Stop(); }

  // Starts `exe` serving on `port`; false (with errno's text in `error`)
  // when it cannot be started.
  bool Start(const std::string& exe, std::uint16_t port, std::string& error) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "_LAMBDA_SERVER_PORT=", 20) != 0) env.emplace_back(*e);
    }
    env.push_back("_LAMBDA_SERVER_PORT=" + std::to_string(port));
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    std::fflush(stdout);
    int rc = ::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data());
    if (rc != 0) {
      pid_ = -1;
      error = "cannot start " + exe + ": " + std::strerror(rc);
      return false;
    }
    return true;
  }

  // Whether the process has ended; its status goes to `status`.
  bool Ended(int& status) {
    if (pid_ <= 0) return true;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r != pid_) return false;
    pid_ = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  // Asks the process to end (SIGTERM), then ends it (SIGKILL) if it is still
  // there after a while; reaps it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + kStopBound;
    int status = 0;
    while (Clock::now() < until) {
      if (Ended(status)) return;
      std::this_thread::sleep_for(milliseconds(2));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Connects `client` to `port`, retrying while the port refuses connections,
// until `bound` has passed or `process` (if given) has ended.
bool ConnectWithin(hosting::Client& client, std::uint16_t port, milliseconds bound,
                   FunctionProcess* process, std::string& error) {
  const auto until = Clock::now() + bound;
  for (;;) {
    gob::Status err = client.Connect(port);
    if (!err) return true;
    int status = 0;
    if (process != nullptr && process->Ended(status)) {
      error = "the function ended before it served (status " + std::to_string(status) + ")";
      return false;
    }
    if (Clock::now() >= until) {
      error = err->text;
      return false;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

int PrintReply(const hosting::InvokeReply& reply) {
  if (!reply.Error) {
    std::string payload(reply.Payload.begin(), reply.Payload.end());
    std::printf("result: %s\n", payload.c_str());
    std::fflush(stdout);
    return 0;
  }
  const hosting::ReplyError& e = *reply.Error;
  std::printf("error: %s: %s\n", e.Type.c_str(), e.Message.c_str());
  if (e.StackTrace) {
    for (const hosting::ErrorFrame& f : *e.StackTrace) {
      std::printf("  at %s:%d %s\n", f.Path.c_str(), static_cast<int>(f.Line), f.Label.c_str());
    }
  }
  std::fflush(stdout);
  return 1;
}

int Run(const Options& options) {
  hosting::InvokeArgs args;
  if (!ReadPayload(options.event, args.Payload)) {
    return Fail("cannot read " + options.event + ": " + std::strerror(errno));
  }
  args.RequestId = options.request_id;
  args.XAmznTraceId = options.trace_id;
  args.Deadline.Seconds = static_cast<std::int64_t>(std::time(nullptr)) + 15 * 60;
  args.ClientContext.assign(options.client_context.begin(), options.client_context.end());

  hosting::Client client;
  FunctionProcess process;
  std::string error;
  if (options.port) {
    if (!ConnectWithin(client, *options.port, kStartBound, nullptr, error)) return Fail(error);
  } else {
    const std::string exe = options.function.empty() ? DefaultFunction() : options.function;
    bool connected = false;
    // A port found free may be taken before the function listens on it;
    // then the function ends at once, and another port is tried.
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
      std::uint16_t port = FreePort();
      if (port == 0) return Fail("no free loopback port");
      if (!process.Start(exe, port, error)) return Fail(error);
      connected = ConnectWithin(client, port, kStartBound, &process, error);
      if (!connected) process.Stop();
    }
    if (!connected) return Fail(error);
  }

  hosting::InvokeReply reply;
  if (gob::Status err = client.Invoke(args, reply)) return Fail("invoke: " + err->text);
  client.Close();
  process.Stop();
  return PrintReply(reply);
}

}  // namespace

int main(int argc, char** argv) {
  // A function that goes away must not end this program through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  bool have_event = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return Usage(nullptr);
    if (i + 1 >= argc) return Usage(("missing value for " + std::string(arg)).c_str());
    const char* value = argv[++i];
    if (arg == "--event") {
      options.event = value;
      have_event = true;
    } else if (arg == "--function") {
      options.function = value;
    } else if (arg == "--port") {
      std::uint16_t port = 0;
      if (!ParsePort(value, port)) return Usage("--port wants a port number (1-65535)");
      options.port = port;
    } else if (arg == "--client-context") {
      options.client_context = value;
    } else if (arg == "--trace-id") {
      options.trace_id = value;
    } else if (arg == "--request-id") {
      options.request_id = value;
    } else {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
  }
  if (!have_event) return Usage("--event is required");
  if (options.port && !options.function.empty()) {
    return Usage("--function and --port exclude each other");
  }
  return Run(options);
}
