// kinesis-invoke-api: runs the function on a payload file the way today's
// Lambda runtimes do: it plays the Lambda Runtime API server on a free
// loopback port, starts the function's executable with
// AWS_LAMBDA_RUNTIME_API pointing there, hands it the payload as one
// invocation, prints what the function posts back and stops it.
//
//   kinesis-invoke-api --event FILE [--function PATH]
//                      [--client-context JSON] [--trace-id ID] [--request-id ID]
//
// The function defaults to the packaged bootstrap of the same build
// (../package/bootstrap), else kinesis-dump (../hosting/kinesis-dump). Its
// standard output (the dump) and standard error are this program's own, so
// the dump comes first, then the reply, as kinesis-invoke prints it:
//
//   result: null
//
// or, for an error posted to .../error (or .../init/error: "init error: "),
//
//   error: <errorType>: <errorMessage>
//     at <frame>                    (one line per stackTrace entry)
//
// Exit status: 0 for a result, 1 for an error, 2 for usage errors and when
// the function cannot be started or ends without answering.
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/runtime_api_server.h"
#include "json/json.h"
#include "reflect/describe.h"

extern char** environ;

namespace kdtool {

// The error document the function posts.
struct ErrorDocument {
  std::string errorMessage;
  std::string errorType;
  std::vector<std::string> stackTrace;
};
REFLECT_RECORD(kdtool, ErrorDocument, (), (errorMessage, errorType, stackTrace))

}  // namespace kdtool

namespace {

using std::chrono::milliseconds;

// How long an invocation may take: Lambda's longest timeout.
constexpr milliseconds kInvocationBound{15 * 60 * 1000};

struct Options {
  std::string event;
  std::string function;
  std::string client_context;
  std::string trace_id;
  std::string request_id = "kinesis-invoke";
};

int Usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "kinesis-invoke-api: %s\n", why);
  std::fputs(
      "usage: kinesis-invoke-api --event FILE [--function PATH]\n"
      "                          [--client-context JSON] [--trace-id ID] [--request-id ID]\n"
      "  --event FILE            the invocation payload ('-': standard input)\n"
      "  --function PATH         the function's executable (default: the packaged bootstrap)\n"
      "  --client-context JSON   the client context of the invocation\n"
      "  --trace-id ID           the trace id of the invocation\n"
      "  --request-id ID         the request id of the invocation\n",
      stderr);
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "kinesis-invoke-api: %s\n", what.c_str());
  return 2;
}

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

std::string OwnDirectory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string DefaultFunction() {
  const std::string dir = OwnDirectory();
  for (const std::string& candidate :
       {dir + "/bootstrap", dir + "/../package/bootstrap", dir + "/../hosting/kinesis-dump"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return dir + "/../package/bootstrap";
}

// Starts `exe` with the Runtime API's address in its environment (and
// without _LAMBDA_SERVER_PORT, which would select the RPC mode).
pid_t Start(const std::string& exe, const std::string& api) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    if (!v.starts_with("_LAMBDA_SERVER_PORT=") && !v.starts_with("AWS_LAMBDA_RUNTIME_API=")) {
      env.emplace_back(v);
    }
  }
  env.push_back("AWS_LAMBDA_RUNTIME_API=" + api);
  std::vector<char*> envp;
  for (std::string& s : env)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Ends the function (SIGTERM, then SIGKILL) and reaps it.
void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

int PrintPost(const hosting::ApiPost& post) {
  if (post.kind == hosting::ApiPost::Kind::kResponse) {
    std::printf("result: %s\n", post.body.c_str());
    std::fflush(stdout);
    return 0;
  }
  kdtool::ErrorDocument doc;
  if (reflect::error err = json::Unmarshal(post.body, doc)) {
    doc.errorMessage = post.body;  // not the document we expect: show it as it is
  }
  std::printf("%s: %s: %s\n",
              post.kind == hosting::ApiPost::Kind::kInitError ? "init error" : "error",
              doc.errorType.c_str(), doc.errorMessage.c_str());
  for (const std::string& frame : doc.stackTrace)
    std::printf("  at %s\n", frame.c_str());
  std::fflush(stdout);
  return 1;
}

int Run(const Options& options) {
  hosting::ApiInvocation inv;
  if (!ReadPayload(options.event, inv.payload)) {
    return Fail("cannot read " + options.event + ": " + std::strerror(errno));
  }
  inv.request_id = options.request_id;
  inv.trace_id = options.trace_id;
  inv.client_context = options.client_context;
  inv.function_arn = "arn:aws:lambda:local:000000000000:function:kinesis-dump";

  hosting::RuntimeApiServer server;
  if (std::string err = server.Start(); !err.empty()) return Fail("runtime api server: " + err);
  const std::string exe = options.function.empty() ? DefaultFunction() : options.function;
  pid_t pid = Start(exe, server.Address());
  if (pid < 0) return Fail("cannot start " + exe);
  server.Enqueue(std::move(inv));

  // Wait for the reply, or for the function's end.
  const auto until = std::chrono::steady_clock::now() + kInvocationBound;
  std::optional<hosting::ApiPost> post;
  while (!post && std::chrono::steady_clock::now() < until) {
    post = server.WaitPost(milliseconds(50));
    int status = 0;
    if (!post && ::waitpid(pid, &status, WNOHANG) == pid) {
      post = server.WaitPost(milliseconds(0));
      if (!post) return Fail(exe + " ended without answering");
      pid = -1;
    }
  }
  if (pid > 0) Stop(pid);
  if (!post) return Fail("no answer within 15 minutes");
  return PrintPost(*post);
}

}  // namespace

int main(int argc, char** argv) {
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
  return Run(options);
}
