#include "function/handler.h"

#include "blurt/blurt.h"

namespace function {

reflect::error handler(const hosting::InvocationContext&, kinesis::EventBatch batch) {
  // The batch itself, not a reference to it, so the dump starts with its type.
  blurt::Dump(batch);
  return {};
}

}  // namespace function
