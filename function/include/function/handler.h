// The function's event handler.
#ifndef FUNCTION_HANDLER_H_
#define FUNCTION_HANDLER_H_

#include "hosting/context.h"
#include "kinesis/records.h"
#include "reflect/reflect.h"

namespace function {

// Writes the typed dump of the batch to standard output, as one block, and
// reports no error. The context is not read.
reflect::error handler(const hosting::InvocationContext& ctx, kinesis::EventBatch batch);

}  // namespace function

#endif  // FUNCTION_HANDLER_H_
