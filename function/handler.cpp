#include "function/handler.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "hosting/log.h"
#include "kinesis/aggregation.h"
#include "strfmt/strfmt.h"

namespace function {

namespace {

// Whether the log takes dumps at all (they are INFO lines).
bool dumpsWanted() {
  return hosting::ProcessLogSettings().Writes(hosting::LogLevel::kInfo);
}

// Writes the dump of `values` to standard output as one block: the text
// itself, or in the JSON log format its run of objects for the invocation.
void writeDump(const hosting::InvocationContext& ctx, std::span<const reflect::AnyRef> values) {
  if (!hosting::ProcessLogSettings().Json()) {
    blurt::Config.DumpValues(values);
    return;
  }
  hosting::JsonDumpWriter out(ctx.Info().AwsRequestID,
                              ctx.Value(hosting::kTraceIdKey).value_or(std::string_view()));
  blurt::Config.FdumpValues(out, values);
  out.WriteTo(STDOUT_FILENO);
}

// Writes the dump of `batch` (the batch value itself, not a reference to
// it, so that the dump starts with its type) and, when `deaggregate`, for
// each of its records whose data is an aggregate, in batch order, the
// dump of its user records, all as one block.
template <class Batch>
void dumpBatch(const hosting::InvocationContext& ctx, const Batch& batch, bool deaggregate) {
  if (!dumpsWanted()) return;
  if (!deaggregate) {
    const reflect::AnyRef value = reflect::Ref(batch);
    writeDump(ctx, std::span<const reflect::AnyRef>(&value, 1));
    return;
  }
  std::vector<kinesis::AggregatedRecord> aggregates;
  if (batch.Records) {
    for (std::size_t i = 0; i < batch.Records->size(); ++i) {
      const kinesis::EventRecord& record = (*batch.Records)[i];
      if (!record.Kinesis.Data) continue;
      kinesis::AggregatedRecord& aggregate = aggregates.emplace_back();
      if (kinesis::Deaggregate(*record.Kinesis.Data, aggregate.UserRecords) !=
          kinesis::AggregateStatus::kAggregated) {
        aggregates.pop_back();
        continue;
      }
      aggregate.RecordIndex = static_cast<int>(i);
      aggregate.EventID = record.EventID;
    }
  }
  // One call, so the batch and its user records are one block even when
  // invocations run side by side.
  std::vector<reflect::AnyRef> values;
  values.reserve(aggregates.size() + 1);
  values.push_back(reflect::Ref(batch));
  for (const kinesis::AggregatedRecord& aggregate : aggregates)
    values.push_back(reflect::Ref(aggregate));
  writeDump(ctx, values);
}

// Handles one event: a plain one as before, one of a tumbling window with
// its window's fields and the reply that hands its state back.
hosting::HandlerResult handleEvent(const hosting::InvocationContext& ctx,
                                   kinesis::reading::EventBatch& event, bool deaggregate) {
  if (!event.Windowed()) {
    dumpBatch(ctx, kinesis::TakeBatch(event), deaggregate);
    return {};
  }
  hosting::HandlerResult result{kinesis::WindowReply(event), {}, {}};
  std::vector<std::string> bad;
  const kinesis::WindowedEventBatch batch = kinesis::TakeWindowedBatch(event, bad);
  for (const std::string& field : bad) {
    result.warnings.push_back("tumbling window: the event's \"" + field +
                              "\" is of the wrong JSON kind; " +
                              (field == "state" ? "the reply's state is {}" : "it is shown empty"));
  }
  dumpBatch(ctx, batch, deaggregate);
  return result;
}

}  // namespace

reflect::error handler(const hosting::InvocationContext& ctx, kinesis::EventBatch batch) {
  dumpBatch(ctx, batch, false);
  return {};
}

reflect::error deaggregatingHandler(const hosting::InvocationContext& ctx,
                                    kinesis::EventBatch batch) {
  dumpBatch(ctx, batch, true);
  return {};
}

hosting::HandlerResult eventHandler(const hosting::InvocationContext& ctx,
                                    kinesis::reading::EventBatch event) {
  return handleEvent(ctx, event, false);
}

hosting::HandlerResult deaggregatingEventHandler(const hosting::InvocationContext& ctx,
                                                 kinesis::reading::EventBatch event) {
  return handleEvent(ctx, event, true);
}

reflect::error ParseDeaggregateSetting(const char* value, bool& on) {
  if (value == nullptr || std::strcmp(value, "0") == 0) {
    on = false;
  } else if (std::strcmp(value, "1") == 0) {
    on = true;
  } else {
    return reflect::TextError{strfmt::Sprintf("%s must be unset, 0 or 1, not %q",
                                              kDeaggregateVariable, std::string(value))};
  }
  return {};
}

Handler HandlerFor(bool deaggregate) {
  return deaggregate ? &deaggregatingEventHandler : &eventHandler;
}

}  // namespace function
