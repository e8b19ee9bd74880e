// kinesis-invoke: runs the function on a payload file the way Lambda does,
// in either of the function's two modes.
//
//   kinesis-invoke [--runtime-api] --event FILE [--function PATH | --port N]
//                  [--client-context JSON] [--trace-id ID] [--request-id ID]
//                  [--log-format text|json] [--log-level LEVEL]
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
// --get-records FILE takes, in place of --event, the JSON output of
// `aws kinesis get-records` and invokes the function with the event Lambda
// would send for those records (tools/get_records.h); --stream-arn and
// --shard-id say where they were read.
//
// --log-format and --log-level pass AWS_LAMBDA_LOG_FORMAT and
// AWS_LAMBDA_LOG_LEVEL on to the function it starts (the level as it is
// given, so that the function's own check of it can be tried); without them
// the function sees this program's environment.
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
// The request id, the trace id and the client context travel in HTTP headers
// in the Runtime API mode: in both modes a value with a control byte (a line
// feed, a carriage return ...) is refused before anything starts, except
// that a client context spread over several lines is sent compacted (the
// blanks between its JSON tokens dropped). The invocation's deadline is 15
// minutes away; no answer by then and a few seconds more is a failure.
//
// Exit status: 0 for a result, 1 for an error reply, 2 for usage errors and
// when the function cannot be started, reached, or ends without answering.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "get_records.h"
#include "hosting/process.h"
#include "hosting/records.h"
#include "json/json.h"
#include "json/write.h"
#include "reflect/describe.h"
#include "standin/function_client.h"
#include "standin/runtime_api_server.h"
#include "testsupport/files.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"
#include "testsupport/wait.h"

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

using testsupport::milliseconds;

// How long the function may take to start listening (RPC mode).
constexpr milliseconds kStartBound{20000};
// How long the function may take to end once asked to.
constexpr milliseconds kStopBound{5000};
// How long an invocation may take: Lambda's longest timeout.
constexpr std::chrono::minutes kInvocationBound{15};
// How long after the invocation's deadline its answer is waited for.
constexpr std::chrono::seconds kDeadlineGrace{5};

struct Options {
  // The invocation's deadline.
  std::chrono::system_clock::time_point deadline =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() +
                                                              kInvocationBound);
  bool runtime_api = false;
  std::string event;
  std::string function;
  std::optional<std::uint16_t> port;
  std::string client_context;
  std::string trace_id;
  std::string request_id = "kinesis-invoke";
  std::vector<std::string> log_variables;  // "NAME=value" for the function
  bool get_records = false;                // `event` is the output of get-records
  kdtool::RecordsOrigin origin;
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
      "  --get-records FILE      in place of --event: the output of aws kinesis get-records,\n"
      "                          sent as the event Lambda makes of it\n"
      "  --stream-arn ARN        with --get-records: the stream the records are from\n"
      "  --shard-id ID           with --get-records: the shard they are from\n"
      "  --function PATH         the function's executable (default: kinesis-dump;\n"
      "                          with --runtime-api, the packaged bootstrap)\n"
      "  --port N                invoke a function already serving RPC on 127.0.0.1:N\n"
      "  --client-context JSON   the client context of the invocation\n"
      "  --trace-id ID           the trace id of the invocation\n"
      "  --request-id ID         the request id of the invocation\n"
      "  --log-format FORMAT     the function's log format: text or json\n"
      "                          (AWS_LAMBDA_LOG_FORMAT)\n"
      "  --log-level LEVEL       the function's log level: TRACE, DEBUG, INFO, WARN,\n"
      "                          ERROR or FATAL (AWS_LAMBDA_LOG_LEVEL)\n",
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

// Whether `value` holds a byte that an HTTP header cannot carry: a control
// byte (tab included) or DEL.
bool HasControlByte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// Refuses (with the reason in `error`) a request id, trace id or client
// context that cannot go into an HTTP header; compacts a client context
// that holds line breaks between its tokens.
bool CheckHeaderValues(Options& options, std::string& error) {
  if (HasControlByte(options.client_context)) {
    std::string compact;
    json::AppendCompact(compact, options.client_context);
    options.client_context = std::move(compact);
  }
  const std::pair<const char*, const std::string*> values[] = {
      {"--request-id", &options.request_id},
      {"--trace-id", &options.trace_id},
      {"--client-context", &options.client_context},
  };
  for (const auto& [option, value] : values) {
    if (HasControlByte(*value)) {
      error = std::string(option) +
              " holds a control byte (such as a line feed), which an HTTP header cannot carry";
      return false;
    }
  }
  return true;
}

// Ends this program when the invocation has not been answered by its
// deadline and kDeadlineGrace more, stopping the function it started (the
// process `pid`, when not 0) first: a function that hangs, or a call that
// never returns, does not hold it longer.
class DeadlineWatch {
 public:
  explicit DeadlineWatch(std::chrono::system_clock::time_point deadline) : deadline_(deadline) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~DeadlineWatch() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // The function's process, to stop when the time is up.
  void SetProcess(pid_t pid) { pid_.store(pid); }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_until(lock, deadline_ + kDeadlineGrace, [this] { return done_; })) return;
    if (const pid_t pid = pid_.load(); pid > 0) ::kill(pid, SIGKILL);
    std::fprintf(stderr, "kinesis-invoke: no answer by the invocation's deadline\n");
    std::_Exit(2);
  }

  const std::chrono::system_clock::time_point deadline_;
  std::atomic<pid_t> pid_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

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

// Starts the function's executable `exe` with this program's standard
// streams and `mode_variable` ("NAME=value") as the only one of
// _LAMBDA_SERVER_PORT and AWS_LAMBDA_RUNTIME_API in its environment, and
// the log variables of `options`; false (with the reason in `error`) when it
// cannot be started.
bool StartFunction(const Options& options, const std::string& exe, const std::string& mode_variable,
                   testsupport::Child& process, std::string& error) {
  std::fflush(stdout);
  std::vector<std::string> env = {mode_variable};
  env.insert(env.end(), options.log_variables.begin(), options.log_variables.end());
  process = testsupport::Child::Start(
      {{exe}, env, {"_LAMBDA_SERVER_PORT", "AWS_LAMBDA_RUNTIME_API"}, {}, {}, {}});
  if (process.ok()) return true;
  error = "cannot start " + exe + ": " + std::strerror(process.error());
  return false;
}

// Whether `process` has ended (or was never started); its status goes to
// `status`.
bool Ended(testsupport::Child& process, int& status) {
  if (!process.ok()) return true;
  const int st = process.Wait(milliseconds(0));
  if (st < 0) return false;
  status = st;
  return true;
}

// Connects `client` to `port`, retrying while the port refuses connections,
// until `bound` has passed or `process` (if given) has ended.
bool ConnectWithin(standin::FunctionClient& client, std::uint16_t port, milliseconds bound,
                   testsupport::Child* process, std::string& error) {
  gob::Status err;
  int status = 0;
  bool ended = false;
  const bool connected = testsupport::RetryWithin(bound, milliseconds(5), [&] {
    err = client.Connect(port);
    if (!err) return true;
    ended = process != nullptr && Ended(*process, status);
    return ended;
  });
  if (connected && !err) return true;
  error = ended ? "the function ended before it served (status " + std::to_string(status) + ")"
                : err->text;
  return false;
}

// Invokes the function once over RPC with `payload`; the reply goes to
// `outcome`. The error's text, or empty on success.
[[nodiscard]] std::string InvokeRpc(const Options& options, const std::string& payload,
                                    Outcome& outcome) {
  hosting::InvokeArgs args;
  args.Payload.assign(payload.begin(), payload.end());
  args.RequestId = options.request_id;
  args.XAmznTraceId = options.trace_id;
  const auto since_epoch = options.deadline.time_since_epoch();
  args.Deadline.Seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  args.Deadline.Nanos = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1))
          .count());
  args.ClientContext.assign(options.client_context.begin(), options.client_context.end());

  standin::FunctionClient client;
  testsupport::Child process;
  DeadlineWatch watch(options.deadline);
  std::string error;
  if (options.port) {
    if (!ConnectWithin(client, *options.port, kStartBound, nullptr, error)) return error;
  } else {
    const std::string exe = options.function.empty() ? DefaultFunction(false) : options.function;
    bool connected = false;
    // A port found free may be taken before the function listens on it;
    // then the function ends at once, and another port is tried.
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
      std::uint16_t port = testsupport::FreePort();
      if (port == 0) return "no free loopback port";
      if (!StartFunction(options, exe, "_LAMBDA_SERVER_PORT=" + std::to_string(port), process,
                         error)) {
        return error;
      }
      watch.SetProcess(process.pid());
      connected = ConnectWithin(client, port, kStartBound, &process, error);
      if (!connected) process.Stop(kStopBound);
    }
    if (!connected) return error;
  }

  hosting::InvokeReply reply;
  if (gob::Status err = client.Invoke(args, reply)) return "invoke: " + err->text;
  client.Close();
  process.Stop(kStopBound);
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
  inv.deadline_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(options.deadline.time_since_epoch())
          .count();

  standin::RuntimeApiServer server;
  if (std::string err = server.Start(); !err.empty()) return "runtime api server: " + err;
  const std::string exe = options.function.empty() ? DefaultFunction(true) : options.function;
  testsupport::Child process;
  std::string error;
  if (!StartFunction(options, exe, "AWS_LAMBDA_RUNTIME_API=" + server.Address(), process, error)) {
    return error;
  }
  server.Enqueue(std::move(inv));

  // Wait for the reply, or for the function's end.
  const auto until = options.deadline + kDeadlineGrace;
  std::optional<standin::ApiPost> post;
  while (!post && std::chrono::system_clock::now() < until) {
    post = server.WaitPost(milliseconds(50));
    int status = 0;
    if (!post && Ended(process, status)) {
      post = server.WaitPost(milliseconds(0));
      if (!post) return exe + " ended without answering";
    }
  }
  process.Stop(kStopBound);
  if (!post) return "no answer by the invocation's deadline";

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
  // Before anything opens a descriptor: a closed standard output must not be
  // taken by a socket or a file (the function's dump and this program's
  // result line would go into it, and the function inherits it).
  hosting::OpenClosedStandardDescriptors();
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
    if (arg == "--event" || arg == "--get-records") {
      if (have_event && options.get_records != (arg == "--get-records")) {
        return Usage("--event and --get-records exclude each other");
      }
      options.event = value;
      options.get_records = arg == "--get-records";
      have_event = true;
    } else if (arg == "--stream-arn") {
      options.origin.stream_arn = value;
    } else if (arg == "--shard-id") {
      options.origin.shard_id = value;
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
    } else if (arg == "--log-format") {
      const std::string_view format = value;
      if (format != "text" && format != "json" && format != "TEXT" && format != "JSON") {
        return Usage("--log-format wants text or json");
      }
      options.log_variables.push_back(std::string("AWS_LAMBDA_LOG_FORMAT=") +
                                      (format == "json" || format == "JSON" ? "JSON" : "TEXT"));
    } else if (arg == "--log-level") {
      options.log_variables.push_back(std::string("AWS_LAMBDA_LOG_LEVEL=") + value);
    } else {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
  }
  if (!have_event) return Usage("--event or --get-records is required");
  if (options.port && options.runtime_api) return Usage("--port is for the RPC mode only");
  if (options.port && !options.function.empty()) {
    return Usage("--function and --port exclude each other");
  }
  if (options.port && !options.log_variables.empty()) {
    return Usage("--log-format and --log-level are for a function this program starts");
  }

  if (std::string error; !CheckHeaderValues(options, error)) return Usage(error.c_str());

  std::string payload;
  if (!testsupport::ReadWhole(options.event, payload)) {
    return Fail("cannot read " + options.event + ": " + std::strerror(errno));
  }
  if (options.get_records) {
    std::string event;
    if (std::string err = kdtool::EventFromGetRecords(payload, options.origin, event);
        !err.empty()) {
      return Fail(options.event + ": " + err);
    }
    payload = std::move(event);
  }
  Outcome outcome;
  const std::string error = options.runtime_api
                                ? InvokeRuntimeApi(options, std::move(payload), outcome)
                                : InvokeRpc(options, payload, outcome);
  if (!error.empty()) return Fail(error);
  return PrintOutcome(outcome);
}
