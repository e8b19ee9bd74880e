// The hosting layer with a handler that does nothing: reads the payload into
// the event records and answers "null" without dumping, the same work as
// the Go baseline server minus nothing but the JSON reading. Measures what
// the hosting layer itself costs per invocation.
#include "hosting/hosting.h"
#include "kinesis/records.h"

namespace {

reflect::error NullHandler(const hosting::InvocationContext& /*ctx*/,
                           kinesis::EventBatch /*batch*/) {
  return {};
}

}  // namespace

int main() {
  hosting::startHosting(&NullHandler);
}
