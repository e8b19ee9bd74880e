// The invocation payload reader on arbitrary bytes: either records or one of
// its three errors, never a fault or a read past the payload. On success the
// read values keep the reader's promises: texts are valid UTF-8 and every
// sequence's capacity follows from the growth rules. Where simdjson is at
// hand, the verdict on the syntax is also compared with its DOM parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "kinesis/records.h"

#ifdef KD_FUZZ_SIMDJSON
#include <simdjson.h>
#endif

namespace {

void CheckText(const std::string& s, std::string_view what) {
  fuzz::Check(fuzz::ValidUtf8(s), what);
}

#ifdef KD_FUZZ_SIMDJSON
// Compares the reader's verdict on the syntax of `text` with simdjson's. The
// two part ways only where simdjson is stricter than JSON itself: numbers
// beyond a double or 64 bits, nesting beyond 1024, invalid UTF-8, which the
// reader turns into U+FFFD, and unpaired surrogate escapes, which it reads
// the same way.
void CompareSyntax(std::string_view text, bool syntax_error) {
  static simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  const simdjson::error_code code = parser.parse(padded).error();
  if (code == simdjson::SUCCESS) {
    fuzz::Check(!syntax_error, "a syntax error on JSON that simdjson accepts");
    return;
  }
  if (syntax_error) return;
  const bool surrogate_escape = text.find("\\u") != std::string_view::npos;
  fuzz::Check(code == simdjson::NUMBER_ERROR || code == simdjson::NUMBER_OUT_OF_RANGE ||
                  code == simdjson::DEPTH_ERROR || code == simdjson::UTF8_ERROR ||
                  (code == simdjson::STRING_ERROR && surrogate_escape),
              "accepted JSON that simdjson rejects");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  kinesis::EventBatch batch;
  reflect::error err = kinesis::ReadPayload(payload, batch);
#ifdef KD_FUZZ_SIMDJSON
  CompareSyntax(payload, err && err.type()->Name() == "SyntaxError");
#endif
  if (err) {
    const std::string_view kind = err.type()->Name();
    fuzz::Check(
        kind == "SyntaxError" || kind == "UnmarshalTypeError" || kind == "CorruptInputError",
        "error of an unexpected type");
    fuzz::Check(!err.Error().empty(), "empty error text");
    return 0;
  }
  if (!batch.Records) return 0;
  const auto& records = *batch.Records;
  fuzz::Check(fuzz::ExplainableCapacity(records.capacity()),
              "record capacity not explained by the growth rule");
  for (const kinesis::EventRecord& r : records) {
    CheckText(r.AwsRegion, "awsRegion not UTF-8");
    CheckText(r.EventID, "eventID not UTF-8");
    CheckText(r.EventName, "eventName not UTF-8");
    CheckText(r.EventSource, "eventSource not UTF-8");
    CheckText(r.EventSourceArn, "eventSourceARN not UTF-8");
    CheckText(r.EventVersion, "eventVersion not UTF-8");
    CheckText(r.InvokeIdentityArn, "invokeIdentityArn not UTF-8");
    const kinesis::Record& k = r.Kinesis;
    CheckText(k.EncryptionType, "encryptionType not UTF-8");
    CheckText(k.PartitionKey, "partitionKey not UTF-8");
    CheckText(k.SequenceNumber, "sequenceNumber not UTF-8");
    CheckText(k.KinesisSchemaVersion, "kinesisSchemaVersion not UTF-8");
    if (k.Data) {
      fuzz::Check(k.Data->size() <= k.Data->capacity(), "data larger than its capacity");
      fuzz::Check(fuzz::ExplainableCapacity(k.Data->capacity()),
                  "data capacity not explained by the base64 or growth rules");
      // Base64 of n bytes takes at least 4 * ceil(n / 3) characters, arrays
      // at least 2 per byte: the data can never outgrow the payload.
      fuzz::Check(k.Data->size() <= size, "more data than payload bytes");
    }
  }
  return 0;
}
