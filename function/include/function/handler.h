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

// As handler, and then, in the same block, for each record of the batch
// whose data is an aggregate of user records (kinesis/aggregation.h), in
// batch order, the dump of a kinesis.AggregatedRecord with the record's
// position, event id and user records. A batch without aggregates is dumped
// exactly as by handler. Reports no error.
reflect::error deaggregatingHandler(const hosting::InvocationContext& ctx,
                                    kinesis::EventBatch batch);

// The form of both handlers.
using Handler = reflect::error (*)(const hosting::InvocationContext&, kinesis::EventBatch);

// The environment variable that turns deaggregation on.
inline constexpr const char* kDeaggregateVariable = "KINESIS_DUMP_DEAGGREGATE";

// Reads the value of kDeaggregateVariable (null when unset): unset or "0"
// is off, "1" is on; anything else is an error whose text names the
// variable and quotes the value, and leaves `on` unchanged.
[[nodiscard]] reflect::error ParseDeaggregateSetting(const char* value, bool& on);

// The handler to serve: deaggregatingHandler when `deaggregate`, else handler.
Handler HandlerFor(bool deaggregate);

}  // namespace function

#endif  // FUNCTION_HANDLER_H_
