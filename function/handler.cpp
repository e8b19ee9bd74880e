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

namespace {

// Aggregated records are dumped in groups of at least this many user
// records (or what is left at the end): few writes to standard output, and
// only one group's user records held at a time.
constexpr std::size_t kGroupUserRecords = 4096;

// Dumps each aggregated record of `group` as a value of its own, in one
// call, and empties the group.
void dumpGroup(std::vector<kinesis::AggregatedRecord>& group) {
  std::vector<reflect::AnyRef> values;
  values.reserve(group.size());
  for (const kinesis::AggregatedRecord& aggregate : group)
    values.push_back(reflect::Ref(aggregate));
  blurt::Config.DumpValues(values);
  group.clear();
}

}  // namespace

reflect::error deaggregatingHandler(const hosting::InvocationContext&, kinesis::EventBatch batch) {
  blurt::Dump(batch);
  if (!batch.Records) return {};
  std::vector<kinesis::AggregatedRecord> group;
  std::size_t held = 0;
  for (std::size_t i = 0; i < batch.Records->size(); ++i) {
    const kinesis::EventRecord& record = (*batch.Records)[i];
    if (!record.Kinesis.Data) continue;
    kinesis::AggregatedRecord& aggregate = group.emplace_back();
    if (kinesis::Deaggregate(*record.Kinesis.Data, aggregate.UserRecords) !=
        kinesis::AggregateStatus::kAggregated) {
      group.pop_back();
      continue;
    }
    aggregate.RecordIndex = static_cast<int>(i);
    aggregate.EventID = record.EventID;
    held += aggregate.UserRecords.size();
    if (held >= kGroupUserRecords) {
      dumpGroup(group);
      held = 0;
    }
  }
  if (!group.empty()) dumpGroup(group);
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
