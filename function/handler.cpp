#include "function/handler.h"

#include <cstring>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "kinesis/aggregation.h"
#include "strfmt/strfmt.h"

namespace function {

reflect::error handler(const hosting::InvocationContext&, kinesis::EventBatch batch) {
  // The batch itself, not a reference to it, so the dump starts with its type.
  blurt::Dump(batch);
  return {};
}

reflect::error deaggregatingHandler(const hosting::InvocationContext&, kinesis::EventBatch batch) {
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
  blurt::Config.DumpValues(values);
  return {};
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
  return deaggregate ? &deaggregatingHandler : &handler;
}

}  // namespace function
