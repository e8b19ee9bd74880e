// Runs the function's handlers in the test process, as the hosting layer
// serves them.
#ifndef TESTS_FUNCTION_INVOKE_H_
#define TESTS_FUNCTION_INVOKE_H_

#include <chrono>
#include <string>

#include "function/handler.h"
#include "hosting/hosting.h"
#include "testsupport/capture.h"

namespace functiontest {

// Invokes the function (`handler`) on `payload`; `dump` receives its
// standard output.
inline hosting::InvokeReply InvokeFunction(
    const std::string& payload, std::string* dump,
    function::Handler handler = function::HandlerFor(false)) {
  hosting::Invocation invocation;
  invocation.payload.assign(payload.begin(), payload.end());
  invocation.deadline = std::chrono::system_clock::now() + std::chrono::minutes(1);
  hosting::InvokeReply reply;
  std::string out = testsupport::CaptureStdout(
      [&] { reply = hosting::Invoke(hosting::adaptHandler(handler), invocation); });
  if (dump != nullptr) *dump = out;
  return reply;
}

}  // namespace functiontest

#endif  // TESTS_FUNCTION_INVOKE_H_
