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

// The handler the function serves: reads a payload as a
// kinesis::reading::EventBatch.
// An event of a tumbling window (one with a "window" object) is dumped as a
// kinesis::WindowedEventBatch and answered with kinesis::WindowReply, its
// state handed back; a field of the window of the wrong JSON kind (a state
// that is not an object among them) gives one warning line naming it, and
// never fails the invocation. Any other event is handled exactly as
// by handler, and answered "null". Deaggregates as deaggregatingHandler
// when `deaggregate`.
hosting::HandlerResult eventHandler(const hosting::InvocationContext& ctx,
                                    kinesis::reading::EventBatch event);
hosting::HandlerResult deaggregatingEventHandler(const hosting::InvocationContext& ctx,
                                                 kinesis::reading::EventBatch event);

// The form of the handlers served.
using Handler = hosting::HandlerResult (*)(const hosting::InvocationContext&,
                                           kinesis::reading::EventBatch);

// The environment variable that turns deaggregation on.
inline constexpr const char* kDeaggregateVariable = "KINESIS_DUMP_DEAGGREGATE";

// Reads the value of kDeaggregateVariable (null when unset): unset or "0"
// is off, "1" is on; anything else is an error whose text names the
// variable and quotes the value, and leaves `on` unchanged.
[[nodiscard]] reflect::error ParseDeaggregateSetting(const char* value, bool& on);

// The handler to serve: deaggregatingEventHandler when `deaggregate`, else
// eventHandler.
Handler HandlerFor(bool deaggregate);

}  // namespace function

#endif  // FUNCTION_HANDLER_H_
