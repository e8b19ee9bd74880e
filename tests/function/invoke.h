// Runs the function's handlers in the test process, as the hosting layer
// serves them.
#ifndef TESTS_FUNCTION_INVOKE_H_
#define TESTS_FUNCTION_INVOKE_H_

#include <ctime>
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
  hosting::InvokeArgs args;
  args.Payload.assign(payload.begin(), payload.end());
  args.Deadline.Seconds = std::time(nullptr) + 60;
  hosting::InvokeReply reply;
  std::string out = testsupport::CaptureStdout(
      [&] { reply = hosting::Invoke(hosting::adaptHandler(handler), args); });
  if (dump != nullptr) *dump = out;
  return reply;
}

}  // namespace functiontest

#endif  // TESTS_FUNCTION_INVOKE_H_
