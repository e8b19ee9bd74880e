// The function's executable with a handler that faults on request, for the
// end-to-end fault tests. A batch whose first record's event id is "throw"
// makes the handler throw; "recurse" makes it throw from 40 calls deep; any
// other batch is handled by the real handler.
#include <stdexcept>
#include <string>

#include "function/handler.h"
#include "hosting/hosting.h"

namespace faulty {

[[gnu::noinline]] void ThrowNow(const std::string& what) {
  throw std::runtime_error(what);  // fault-line: throw
}

[[gnu::noinline]] int Recurse(int depth) {
  if (depth == 0) throw std::logic_error("bottom of the recursion");  // fault-line: recurse
  return Recurse(depth - 1) + 1;                                      // fault-line: recurse-call
}

reflect::error Handler(const hosting::InvocationContext& ctx, kinesis::EventBatch batch) {
  if (batch.Records && !batch.Records->empty()) {
    const std::string& marker = (*batch.Records)[0].EventID;
    if (marker == "throw") ThrowNow("the handler gave up");
    if (marker == "recurse") Recurse(40);
  }
  return function::handler(ctx, std::move(batch));
}

}  // namespace faulty

int main() {
  hosting::startHosting(&faulty::Handler);
}
