// What a handler learns about its function and about one invocation.
#ifndef HOSTING_CONTEXT_H_
#define HOSTING_CONTEXT_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/output.h"
#include "json/json.h"
#include "reflect/reflect.h"

namespace hosting {

// The function's settings, read once from the environment at start-up.
struct FunctionSettings {
  std::string FunctionName;          // AWS_LAMBDA_FUNCTION_NAME
  std::int64_t MemoryLimitInMB = 0;  // AWS_LAMBDA_FUNCTION_MEMORY_SIZE; 0 when absent or bad
  std::string FunctionVersion;       // AWS_LAMBDA_FUNCTION_VERSION
  std::string LogGroupName;          // AWS_LAMBDA_LOG_GROUP_NAME
  std::string LogStreamName;         // AWS_LAMBDA_LOG_STREAM_NAME
};
REFLECT_RECORD(hosting, FunctionSettings, (),
               (FunctionName, MemoryLimitInMB, FunctionVersion, LogGroupName, LogStreamName))

// The process-wide settings; filled before main runs, read-only afterwards.
const FunctionSettings& Settings();

// Reads the settings from the environment (what start-up does once).
FunctionSettings ReadSettings();

// The caller's identity; the runtime's values are not passed on.
struct CallerIdentity {
  std::string CognitoIdentityID;
  std::string CognitoIdentityPoolID;
};
REFLECT_RECORD(hosting, CallerIdentity, (), (CognitoIdentityID, CognitoIdentityPoolID))

// The calling application, from the client context.
struct ClientApp {
  std::string InstallationID;
  std::string AppTitle;
  std::string AppVersionCode;
  std::string AppPackageName;
};
REFLECT_RECORD(hosting, ClientApp, (), (InstallationID, AppTitle, AppVersionCode, AppPackageName))
constexpr std::array<json::MemberName, 4> json_names(const ClientApp*) {
  return {{{"InstallationID", "installation_id"},
           {"AppTitle", "app_title"},
           {"AppVersionCode", "app_version_code"},
           {"AppPackageName", "app_package_name"}}};
}

// The calling client's context, read from the invocation's JSON.
struct ClientInfo {
  ClientApp Client;
  std::optional<std::map<std::string, std::string>> Env;
  std::optional<std::map<std::string, std::string>> Custom;
};
REFLECT_RECORD(hosting, ClientInfo, (), (Client, Env, Custom))
constexpr std::array<json::MemberName, 3> json_names(const ClientInfo*) {
  return {{{"Client", "Client"}, {"Env", "env"}, {"Custom", "custom"}}};
}

// What is known about one invocation.
struct InvocationInfo {
  std::string AwsRequestID;
  std::string InvokedFunctionArn;
  CallerIdentity Identity;
  ClientInfo ClientContext;
};
REFLECT_RECORD(hosting, InvocationInfo, (),
               (AwsRequestID, InvokedFunctionArn, Identity, ClientContext))

// The key under which the context holds the trace id.
inline constexpr std::string_view kTraceIdKey = "x-amzn-trace-id";

// The context of one invocation: its deadline, a cancellation signal, the
// invocation info, the trace id and the invocation's output. Made fresh per
// invocation. A context is a handle: copies share the same invocation and the
// same signal, so a copy handed to other code sees the signal fire when the
// invocation ends. Every member may be used from any thread.
class InvocationContext {
 public:
  using Clock = std::chrono::system_clock;

  // A context with the given deadline (an instant; shown in UTC) whose
  // output goes to `output`; with none, the invocation outputs nothing
  // (dumps are not wanted).
  InvocationContext(Clock::time_point deadline, InvocationInfo info, std::string trace_id,
                    std::shared_ptr<const OutputSink> output = nullptr)
      : state_(std::make_shared<State>(deadline, std::move(info), std::move(trace_id),
                                       std::move(output))) {}

  // The instant by which the invocation must finish.
  Clock::time_point Deadline() const { return state_->deadline; }
  // Whether the signal has fired: the deadline has passed or the invocation
  // has ended. Nothing interrupts a handler that overruns.
  bool Done() const;
  // Why the signal fired first: "context canceled" when the invocation ended
  // before its deadline, "context deadline exceeded" when the deadline came
  // first; no error while the signal has not fired.
  reflect::error Err() const;
  // The invocation info.
  const InvocationInfo& Info() const { return state_->info; }
  // The value stored under `key`: the trace id under "x-amzn-trace-id"
  // (possibly empty); nothing under any other key.
  std::optional<std::string_view> Value(std::string_view key) const;
  // Where the invocation's output goes, framed as the log asks.
  const OutputSink& Output() const;

  // Fires the signal; the invocation calls it as it returns. Later calls do
  // nothing.
  void Cancel() const;

 private:
  struct State {
    State(Clock::time_point d, InvocationInfo i, std::string t, std::shared_ptr<const OutputSink> o)
        : deadline(d), info(std::move(i)), trace_id(std::move(t)), output(std::move(o)) {}
    const Clock::time_point deadline;
    const InvocationInfo info;
    const std::string trace_id;
    const std::shared_ptr<const OutputSink> output;  // null: no output
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();
    // When Cancel was first called (time since the epoch), or kNever.
    std::atomic<Clock::rep> cancelled_at{kNever};
  };
  std::shared_ptr<State> state_;
};

// The instant `seconds` plus `nanos` after the Unix epoch, with the
// nanoseconds normalised first (they need not be below one second). An
// instant outside the clock's range (about 292 years either side of the
// epoch) gives the clock's last or first instant.
InvocationContext::Clock::time_point DeadlineFrom(std::int64_t seconds, std::int64_t nanos);

// What a handler that answers with a value returns (hosting.h adapts such
// handlers): an error, or the JSON text of its result (absent: the JSON text
// "null"); and lines for the log at WARN, which the invocation writes with
// its request id.
struct HandlerResult {
  std::optional<std::string> json;
  reflect::error err;
  std::vector<std::string> warnings;
};

}  // namespace hosting

#endif  // HOSTING_CONTEXT_H_
