// A test server: the RPC layer with "Function.Ping" and an "Function.Invoke"
// that answers deterministically from its arguments.
//
// Usage: rpc_echo_server [port]. Prints "port <n>" once listening, serves
// until its standard input is closed, then exits with status 0.
//
// Invoke, by RequestId:
//   "error"         an error reply (Message "echo failed", Type "echo.Failure")
//   "fault"         a fault reply with two frames and ShouldExit
//   "empty-frames"  a fault reply with a present, empty StackTrace
//   "callerror"     the call-level error "echo: refused"
//   "slow"          waits 100 ms, then echoes
//   otherwise       Payload "echo <RequestId>|<XAmznTraceId>|<Seconds>|<Nanos>|
//                   <InvokedFunctionArn>|<CognitoIdentityId>|<CognitoIdentityPoolId>|
//                   <ClientContext>|<Payload>"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <hosting/records.h>
#include <rpc/net.h>
#include <rpc/server.h>

namespace {

std::string Text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

rpc::Status Invoke(hosting::InvokeArgs& args, hosting::InvokeReply& reply) {
  const std::string& id = args.RequestId;
  if (id == "error") {
    reply.Error = hosting::ReplyError{"echo failed", "echo.Failure", std::nullopt, false};
    return std::nullopt;
  }
  if (id == "fault") {
    reply.Error = hosting::ReplyError{
        "boom", "string",
        std::vector<hosting::ErrorFrame>{{"function/handler.cpp", 42, "handler"},
                                         {"hosting/invoke.cpp", 7, "invoke"}},
        true};
    return std::nullopt;
  }
  if (id == "empty-frames") {
    reply.Error = hosting::ReplyError{"m", "t", std::vector<hosting::ErrorFrame>{}, true};
    return std::nullopt;
  }
  if (id == "callerror") return rpc::Error{"echo: refused"};
  if (id == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string out = "echo " + id + "|" + args.XAmznTraceId + "|" +
                    std::to_string(args.Deadline.Seconds) + "|" +
                    std::to_string(args.Deadline.Nanos) + "|" + args.InvokedFunctionArn + "|" +
                    args.CognitoIdentityId + "|" + args.CognitoIdentityPoolId + "|" +
                    Text(args.ClientContext) + "|" + Text(args.Payload);
  reply.Payload.assign(out.begin(), out.end());
  return std::nullopt;
}

void Log(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)!::write(2, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  rpc::Listener listener;
  if (auto err = listener.Listen("localhost:" + std::string(argc > 1 ? argv[1] : ""))) {
    Log(err->text);
    return 1;
  }
  // Lives as long as the process: calls may still run when main returns.
  auto* server = new rpc::Server(&Log);
  if (server->Register("Function", "Ping",
                       rpc::Method<hosting::PingArgs, hosting::PingReply>(
                           [](hosting::PingArgs&, hosting::PingReply&) -> rpc::Status {
                             return std::nullopt;
                           })) ||
      server->Register("Function", "Invoke",
                       rpc::Method<hosting::InvokeArgs, hosting::InvokeReply>(&Invoke))) {
    Log("registration failed");
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(listener.port()));
  std::fflush(stdout);
  std::thread([server, &listener] {
    rpc::Error err = server->Serve(listener);
    Log("rpc.Serve: accept:" + err.text);
    std::_Exit(1);
  }).detach();
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  std::exit(0);
}
