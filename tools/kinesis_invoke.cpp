// kinesis-invoke: runs the function on a payload file the way Lambda does,
// in either of the function's two modes.
//
//   kinesis-invoke [--runtime-api] --event FILE [--function PATH | --port N]
//                  [--client-context JSON] [--trace-id ID] [--request-id ID]
//
// The RPC mode (the default) plays the legacy runtime: without --port it
// starts the function's executable (by default the kinesis-dump found next
// to this program, or in the build tree's app folder) on a free loopback
// port, with _LAMBDA_SERVER_PORT set, waits for it to listen, sends the
// payload as one "Function.Invoke" and stops the function. With --port it
// invokes a function already serving there.
//
// The Runtime API mode (--runtime-api) plays the Lambda Runtime API server on
// a free loopback port, starts the function's executable (by default the
// packaged bootstrap of the same build, ../package/bootstrap, else
// kinesis-dump) with AWS_LAMBDA_RUNTIME_API pointing there, hands it the
// payload as one invocation and stops it once it has answered.
//
// The function's standard output (its dump) and standard error are this
// program's own, so the dump comes first, then the reply:
//
//   result: null
//
// or, for an error reply,
//
//   error: <Type>: <Message>
//     at <Path>:<Line> <Label>      (one line per frame of a fault)
//
// ("init error: ..." when a function in the Runtime API mode fails to start.)
//
// Exit status: 0 for a result, 1 for an error reply, 2 for usage errors and
// when the function cannot be started, reached, or ends without answering.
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

#include "hosting/records.h"
#include "json/json.h"
#include "reflect/describe.h"
#include "standin/function_client.h"
#include "standin/runtime_api_server.h"

extern char** environ;

namespace kdtool {

// The error document a function in the Runtime API mode posts.
struct ErrorDocument {
  std::string errorMessage;
  std::string errorType;
  std::vector<std::string> stackTrace;
};
REFLECT_RECORD(kdtool, ErrorDocument, (), (errorMessage, errorType, stackTrace))

}  // namespace kdtool

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the function may take to start listening (RPC mode).
constexpr milliseconds kStartBound{20000};
// How long the function may take to end once asked to.
constexpr milliseconds kStopBound{5000};
// How long an invocation may take: Lambda's longest timeout.
constexpr milliseconds kInvocationBound{15 * 60 * 1000};

struct Options {
  bool runtime_api = false;
  std::string event;
  std::string function;
  std::optional<std::uint16_t> port;
  std::string client_context;
  std::string trace_id;
  std::string request_id = "kinesis-invoke";
};

// The function's answer, as both modes print it.
struct Outcome {
  std::optional<std::string> result;  // set for a result, else an error
  std::string heading = "error";
  std::string type;
  std::string message;
  std::vector<std::string> frames;  // "<path>:<line> <label>"
};

// Prints `why` (if any) and the usage to standard error; returns 2.
int Usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "kinesis-invoke: %s\n", why);
  std::fputs(
      "usage: kinesis-invoke [--runtime-api] --event FILE [--function PATH | --port N]\n"
      "                      [--client-context JSON] [--trace-id ID] [--request-id ID]\n"
      "  --runtime-api           run the function in the Runtime API mode (default: RPC)\n"
      "  --event FILE            the invocation payload ('-': standard input)\n"
      "  --function PATH         the function's executable (default: kinesis-dump;\n"
      "                          with --runtime-api, the packaged bootstrap)\n"
      "  --port N                invoke a function already serving RPC on 127.0.0.1:N\n"
      "  --client-context JSON   the client context of the invocation\n"
      "  --trace-id ID           the trace id of the invocation\n"
      "  --request-id ID         the request id of the invocation\n",
      stderr);
  return 2;
}

// Prints `what` to standard error; returns 2.
int Fail(const std::string& what) {
  std::fprintf(stderr, "kinesis-invoke: %s\n", what.c_str());
  return 2;
}

// Prints the outcome to standard output; returns the exit status (0 for a
// result, 1 for an error).
int PrintOutcome(const Outcome& outcome) {
  if (outcome.result) {
    std::printf("result: %s\n", outcome.result->c_str());
  } else {
    std::printf("%s: %s: %s\n", outcome.heading.c_str(), outcome.type.c_str(),
                outcome.message.c_str());
    for (const std::string& frame : outcome.frames)
      std::printf("  at %s\n", frame.c_str());
  }
  std::fflush(stdout);
  return outcome.result ? 0 : 1;
}

// Parses a port number 1-65535 into `port`; false for anything else.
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

// Reads the file at `path` ("-": standard input) into `out`; false (errno
// set) when it cannot be read.
bool ReadPayload(const std::string& path, std::string& out) {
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

// The default function executable of the mode: the first executable of its
// candidates, looked for next to this program and in the build tree beside
// this program's folder; else the mode's first choice in the build tree.
std::string DefaultFunction(bool runtime_api) {
  const std::string dir = OwnDirectory();
  const std::vector<std::string> candidates =
      runtime_api ? std::vector<std::string>{dir + "/bootstrap", dir + "/../package/bootstrap",
                                             dir + "/../app/kinesis-dump"}
                  : std::vector<std::string>{dir + "/kinesis-dump", dir + "/../app/kinesis-dump"};
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return runtime_api ? dir + "/../package/bootstrap" : dir + "/kinesis-dump";
}

// A loopback port that was free a moment ago; 0 when none was found.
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

// The function's process: started with this program's standard streams and
// one mode variable in its environment; stopped (and reaped) on destruction.
class FunctionProcess {
 public:
  FunctionProcess() = default;
  FunctionProcess(const FunctionProcess&) = delete;
  FunctionProcess& operator=(const FunctionProcess&) = delete;
  ~FunctionProcess() { Stop(); }

  // Starts `exe` with `mode_variable` ("NAME=value") as the only one of
  // _LAMBDA_SERVER_PORT and AWS_LAMBDA_RUNTIME_API in its environment; false
  // (with the reason in `error`) when it cannot be started.
  bool Start(const std::string& exe, const std::string& mode_variable, std::string& error) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (!v.starts_with("_LAMBDA_SERVER_PORT=") && !v.starts_with("AWS_LAMBDA_RUNTIME_API=")) {
        env.emplace_back(v);
      }
    }
    env.push_back(mode_variable);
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

  // Whether the process has ended (or was never started); its status goes
  // to `status`.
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
bool ConnectWithin(standin::FunctionClient& client, std::uint16_t port, milliseconds bound,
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

// Invokes the function once over RPC with `payload`; the reply goes to
// `outcome`. The error's text, or empty on success.
[[nodiscard]] std::string InvokeRpc(const Options& options, const std::string& payload,
                                    Outcome& outcome) {
  hosting::InvokeArgs args;
  args.Payload.assign(payload.begin(), payload.end());
  args.RequestId = options.request_id;
  args.XAmznTraceId = options.trace_id;
  args.Deadline.Seconds = static_cast<std::int64_t>(std::time(nullptr)) + 15 * 60;
  args.ClientContext.assign(options.client_context.begin(), options.client_context.end());

  standin::FunctionClient client;
  FunctionProcess process;
  std::string error;
  if (options.port) {
    if (!ConnectWithin(client, *options.port, kStartBound, nullptr, error)) return error;
  } else {
    const std::string exe = options.function.empty() ? DefaultFunction(false) : options.function;
    bool connected = false;
    // A port found free may be taken before the function listens on it;
    // then the function ends at once, and another port is tried.
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
      std::uint16_t port = FreePort();
      if (port == 0) return "no free loopback port";
      if (!process.Start(exe, "_LAMBDA_SERVER_PORT=" + std::to_string(port), error)) return error;
      connected = ConnectWithin(client, port, kStartBound, &process, error);
      if (!connected) process.Stop();
    }
    if (!connected) return error;
  }

  hosting::InvokeReply reply;
  if (gob::Status err = client.Invoke(args, reply)) return "invoke: " + err->text;
  client.Close();
  process.Stop();
  if (!reply.Error) {
    outcome.result.emplace(reply.Payload.begin(), reply.Payload.end());
    return "";
  }
  outcome.type = reply.Error->Type;
  outcome.message = reply.Error->Message;
  if (reply.Error->StackTrace) {
    for (const hosting::ErrorFrame& f : *reply.Error->StackTrace) {
      outcome.frames.push_back(f.Path + ":" + std::to_string(f.Line) + " " + f.Label);
    }
  }
  return "";
}

// Invokes the function once through a Runtime API server of our own with
// `payload`; what the function posts goes to `outcome`. The error's text, or
// empty on success.
[[nodiscard]] std::string InvokeRuntimeApi(const Options& options, std::string payload,
                                           Outcome& outcome) {
  standin::ApiInvocation inv;
  inv.payload = std::move(payload);
  inv.request_id = options.request_id;
  inv.trace_id = options.trace_id;
  inv.client_context = options.client_context;
  inv.function_arn = "arn:aws:lambda:local:000000000000:function:kinesis-dump";

  standin::RuntimeApiServer server;
  if (std::string err = server.Start(); !err.empty()) return "runtime api server: " + err;
  const std::string exe = options.function.empty() ? DefaultFunction(true) : options.function;
  FunctionProcess process;
  std::string error;
  if (!process.Start(exe, "AWS_LAMBDA_RUNTIME_API=" + server.Address(), error)) return error;
  server.Enqueue(std::move(inv));

  // Wait for the reply, or for the function's end.
  const auto until = Clock::now() + kInvocationBound;
  std::optional<standin::ApiPost> post;
  while (!post && Clock::now() < until) {
    post = server.WaitPost(milliseconds(50));
    int status = 0;
    if (!post && process.Ended(status)) {
      post = server.WaitPost(milliseconds(0));
      if (!post) return exe + " ended without answering";
    }
  }
  process.Stop();
  if (!post) return "no answer within 15 minutes";

  if (post->kind == standin::ApiPost::Kind::kResponse) {
    outcome.result = post->body;
    return "";
  }
  kdtool::ErrorDocument doc;
  if (reflect::error err = json::Unmarshal(post->body, doc)) {
    doc.errorMessage = post->body;  // not the document we expect: show it as it is
  }
  if (post->kind == standin::ApiPost::Kind::kInitError) outcome.heading = "init error";
  outcome.type = std::move(doc.errorType);
  outcome.message = std::move(doc.errorMessage);
  outcome.frames = std::move(doc.stackTrace);
  return "";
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
    if (arg == "--runtime-api") {
      options.runtime_api = true;
      continue;
    }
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
  if (options.port && options.runtime_api) return Usage("--port is for the RPC mode only");
  if (options.port && !options.function.empty()) {
    return Usage("--function and --port exclude each other");
  }

  std::string payload;
  if (!ReadPayload(options.event, payload)) {
    return Fail("cannot read " + options.event + ": " + std::strerror(errno));
  }
  Outcome outcome;
  const std::string error = options.runtime_api
                                ? InvokeRuntimeApi(options, std::move(payload), outcome)
                                : InvokeRpc(options, payload, outcome);
  if (!error.empty()) return Fail(error);
  return PrintOutcome(outcome);
}
