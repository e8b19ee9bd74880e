// The function's executable with a handler that misbehaves on request, for
// the Runtime API tests. The first record's event id picks what it does:
//   "throw"  throws (a fault);
//   "trace"  writes "trace: " and the value of _X_AMZN_TRACE_ID (or
//            "<unset>") as one line to standard output and succeeds;
//   "slow"   waits 100 ms, then runs the real handler (so that invocations
//            overlap when several loops run);
//   "slower" the same after a wait of 1 s;
//   anything else: the real handler.
// With the argument --init-fault, making the handler throws instead, before
// the first invocation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "function/handler.h"
#include "hosting/hosting.h"

namespace apitest {

[[gnu::noinline]] void ThrowNow(const std::string& what) {
  throw std::runtime_error(what);  // fault-line: throw
}

reflect::error Handler(const hosting::InvocationContext& ctx, kinesis::EventBatch batch) {
  if (batch.Records && !batch.Records->empty()) {
    const std::string& marker = (*batch.Records)[0].EventID;
    if (marker == "throw") ThrowNow("the handler gave up");
    if (marker == "trace") {
      const char* trace = std::getenv("_X_AMZN_TRACE_ID");
      std::string line = "trace: " + std::string(trace != nullptr ? trace : "<unset>") + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      return {};
    }
    if (marker == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (marker == "slower") std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return function::handler(ctx, std::move(batch));
}

[[gnu::noinline]] hosting::RawHandler NoHandler() {
  throw std::logic_error("no handler today");  // fault-line: init
}

}  // namespace apitest

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--init-fault") == 0) {
    hosting::internal::StartUp([] { return apitest::NoHandler(); });
  }
  hosting::startHosting(&apitest::Handler);
}
