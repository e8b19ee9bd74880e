// Start-up: the mode picked from the environment, and the RPC service.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "fault/fault.h"
#include "hosting/hosting.h"
#include "hosting/internal/runtime_api.h"
#include "hosting/process.h"
#include "rpc/server.h"

namespace hosting::internal {

Invocation InvocationFrom(InvokeArgs args) {
  Invocation invocation;
  invocation.payload = std::move(args.Payload);
  invocation.request_id = std::move(args.RequestId);
  invocation.trace_id = std::move(args.XAmznTraceId);
  invocation.deadline = DeadlineFrom(args.Deadline.Seconds, args.Deadline.Nanos);
  invocation.function_arn = std::move(args.InvokedFunctionArn);
  invocation.client_context.assign(args.ClientContext.begin(), args.ClientContext.end());
  return invocation;
}

void StartUp(const std::function<RawHandler()>& adapt) {
  OpenClosedStandardDescriptors();
  // A peer that goes away must not end the process through SIGPIPE; writes
  // to it fail instead.
  ::signal(SIGPIPE, SIG_IGN);
  StopGracefullyOnSigterm();
  fault::InstallCrashHandlers(ProcessLogSettings().Json() ? fault::CrashReportFormat::kJson
                                                          : fault::CrashReportFormat::kText);
  TuneMemory();
  StartLogging();

  const char* port = std::getenv("_LAMBDA_SERVER_PORT");
  if (port == nullptr) {
    // Today's runtimes start the function with the Runtime API's address
    // instead and let it pull its invocations over HTTP.
    if (const char* api = std::getenv(kRuntimeApiVariable)) ServeRuntimeApi(api, adapt);
    LogFatal(
        "neither _LAMBDA_SERVER_PORT nor AWS_LAMBDA_RUNTIME_API is set: "
        "this program is started by the Lambda runtime");
  }
  std::string address = "localhost:" + std::string(port != nullptr ? port : "");
  rpc::Listener listener;
  if (rpc::Status st = listener.Listen(address)) LogFatal(st->text);

  RawHandler handler = adapt();
  static rpc::Server server([](std::string_view line) { LogLine(line); });
  (void)server.Register("Function", "Ping",
                        rpc::Method<PingArgs, PingReply>(
                            [](PingArgs&, PingReply&) -> rpc::Status { return std::nullopt; }));
  (void)server.Register(
      "Function", "Invoke",
      rpc::Method<InvokeArgs, InvokeReply>(
          [handler = std::move(handler)](InvokeArgs& args, InvokeReply& reply) -> rpc::Status {
            fault::PrepareThreadForCrashReports();
            reply = Invoke(handler, InvocationFrom(std::move(args)));
            return std::nullopt;
          }));
  rpc::Error err = server.Serve(listener);
  LogLine("rpc.Serve: accept:" + err.text);
  LogFatal("accept should not have returned");
}

}  // namespace hosting::internal
