// Events of tumbling windows through the function's executable, in both of
// its served modes: the dump shows the window with the records, and the
// reply hands the window's state back, so that a window never fails a batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exe.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"

namespace {

using functiontest::kFunction;
using functiontest::kInvoke;
using functiontest::Outcome;
using functiontest::RunToEnd;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

// The two served modes, each played by kinesis-invoke, on the event in `file`.
std::vector<std::vector<std::string>> ServedModes(const std::string& file) {
  return {
      {kInvoke, "--function", kFunction, "--event", file},
      {kInvoke, "--runtime-api", "--function", kFunction, "--event", file},
  };
}

// The payload of an empty batch of a window, with `fields` after the window.
std::string WindowEvent(const std::string& fields) {
  // The fields are spliced in just before the closing brace, so each fragment must begin with a
  // comma; an empty string leaves the window as the last member of the event.
  return R"({"Records":[],"window":{"start":"2020-12-09T07:04:00Z","end":"2020-12-09T07:06:00Z"})" +
         fields + "}";
}

// The dump of such a batch.
std::string WindowDump(const std::string& state, const std::string& shard, bool final, bool early) {
  // State and shard are pasted in as they are, so callers pass their dumped form with its type
  // prefix, such as "(interface {}) <nil>"; the two flags print as true or false.
  return "(kinesis.WindowedEventBatch) {\n"
         " Records: ([]kinesis.EventRecord) {\n"
         " },\n"
         " Window: (kinesis.TimeWindow) {\n"
         "  Start: (string) (len=20) \"2020-12-09T07:04:00Z\",\n"
         "  End: (string) (len=20) \"2020-12-09T07:06:00Z\"\n"
         " },\n"
         " State: " +
         state + ",\n ShardID: " + shard +
         ",\n EventSourceArn: (string) (len=28) \"arn:aws:kinesis:r:1:stream/s\",\n"
         " IsFinalInvokeForWindow: (bool) " +
         (final ? "true" : "false") + ",\n IsWindowTerminatedEarly: (bool) " +
         (early ? "true" : "false") + "\n}\n";
}

// Every case is run in both modes and must exit with status 0, even when the state or shard has
// the wrong JSON kind, since those cases only log a warning.
TEST(TumblingWindow, EveryStepOfAWindowIsDumpedAndItsStateHandedBack) {
  // These fragments start with a comma so that they can follow any state fragment, or none, inside
  // WindowEvent.
  const std::string arn = R"(,"eventSourceARN":"arn:aws:kinesis:r:1:stream/s")";
  const std::string shard = R"(,"shardId":"shardId-000000000006")";
  const std::string shard_dump = "(string) (len=20) \"shardId-000000000006\"";
  const std::string flags_none =
      R"(,"isFinalInvokeForWindow":false,"isWindowTerminatedEarly":false)";
  // An empty warning means stderr must stay empty; otherwise it is the text that must end the one
  // logged line.
  struct Case {
    std::string name, fields, dump, reply, warning;
  };
  const std::string warn_state =
      "tumbling window: the event's \"state\" is of the wrong JSON kind; the reply's state is {}";
  // Absent and null states both dump as nil and reply {}. Object states come back with their
  // spacing kept, as the nested case's newline shows. Number, text and array states are dumped as
  // given but reply {} with a warning. A numeric shardId dumps as an empty string while the state
  // is still handed back.
  const Case cases[] = {
      {"first, without a state", shard + arn + flags_none,
       WindowDump("(interface {}) <nil>", shard_dump, false, false),
       R"({"state":{},"batchItemFailures":[]})", ""},
      {"first, state null", R"(,"state":null)" + shard + arn + flags_none,
       WindowDump("(interface {}) <nil>", shard_dump, false, false),
       R"({"state":{},"batchItemFailures":[]})", ""},
      {"middle, numbers",
       R"(,"state":{"1": 282, "2": 715.5, "n": -1e3})" + shard + arn + flags_none,
       WindowDump(R"((kinesis.WindowState) {"1":282,"2":715.5,"n":-1e3})", shard_dump, false,
                  false),
       R"({"state":{"1": 282, "2": 715.5, "n": -1e3},"batchItemFailures":[]})", ""},
      {"final, texts",
       R"(,"state":{"last":"a b","q":"say \"hi\"\t"})" + shard + arn +
           R"(,"isFinalInvokeForWindow":true,"isWindowTerminatedEarly":false)",
       WindowDump(R"((kinesis.WindowState) {"last":"a b","q":"say \"hi\"\t"})", shard_dump, true,
                  false),
       R"({"state":{"last":"a b","q":"say \"hi\"\t"},"batchItemFailures":[]})", ""},
      {"terminated early, nested",
       "," + std::string(R"("state": {"seen": {"keys": ["a", "b"], "ok": true},)") +
           "\n  \"none\": null}" + shard + arn +
           R"(,"isFinalInvokeForWindow":false,"isWindowTerminatedEarly":true)",
       WindowDump(R"((kinesis.WindowState) {"seen":{"keys":["a","b"],"ok":true},"none":null})",
                  shard_dump, false, true),
       "{\"state\":{\"seen\": {\"keys\": [\"a\", \"b\"], \"ok\": true},\n  \"none\": null},"
       "\"batchItemFailures\":[]}",
       ""},
      {"a number for a state", R"(,"state":42)" + shard + arn + flags_none,
       WindowDump("(kinesis.WindowState) 42", shard_dump, false, false),
       R"({"state":{},"batchItemFailures":[]})", warn_state},
      {"a text for a state", R"(,"state":"{}")" + shard + arn + flags_none,
       WindowDump(R"((kinesis.WindowState) "{}")", shard_dump, false, false),
       R"({"state":{},"batchItemFailures":[]})", warn_state},
      {"an array for a state", R"(,"state":[{"a":1}])" + shard + arn + flags_none,
       WindowDump(R"((kinesis.WindowState) [{"a":1}])", shard_dump, false, false),
       R"({"state":{},"batchItemFailures":[]})", warn_state},
      {"a number for the shard", R"(,"state":{"a":1},"shardId":6)" + arn + flags_none,
       WindowDump(R"((kinesis.WindowState) {"a":1})", "(string) \"\"", false, false),
       R"({"state":{"a":1},"batchItemFailures":[]})",
       "tumbling window: the event's \"shardId\" is of the wrong JSON kind; it is shown empty"},
  };
  // One scratch file is rewritten for each case, so every run reads only the current case's event.
  testsupport::ScratchFile event("window.json");
  for (const Case& c : cases) {
    event.Write(WindowEvent(c.fields));
    for (const auto& argv : ServedModes(event.path())) {
      // The mode label comes from argv[1], which only the Runtime API argument list sets to
      // "--runtime-api".
      SCOPED_TRACE(c.name + (argv[1] == "--runtime-api" ? " (Runtime API)" : " (RPC)"));
      // No extra environment entries are passed here, unlike the example test, which sets the
      // deaggregation setting.
      const Outcome r = RunToEnd(argv, {});
      EXPECT_EQ(r.status, 0) << r.err;
      // Stdout must be exactly the dump followed by a single "result:" line holding the reply, so
      // any other output fails the case.
      EXPECT_EQ(r.out, c.dump + "result: " + c.reply + "\n");
      if (c.warning.empty()) {
        EXPECT_EQ(r.err, "");
      } else {
        // The whole of stderr must be one line with a fixed-width date and time in front; EndsWith
        // then pins the message after the space that follows that prefix.
        EXPECT_THAT(r.err, MatchesRegex("[0-9/]{10} [0-9:]{8} [^\n]*\n"));
        EXPECT_THAT(r.err, EndsWith(" " + c.warning + "\n"));
      }
    }
  }
}

// The bundled example of a window, in both modes, with the deaggregation
// setting on and off: its golden dump and its state handed back.
TEST(TumblingWindow, TheExampleDumpsItsGoldenInBothModes) {
  const std::string example = testsupport::SourcePath("examples/windowed.json");
  const std::string reply =
      R"({"state":{"sensor-a": 282, "sensor-b": 715, "last": "sensor-a", )"
      R"("seen": {"count": 2, "keys": ["sensor-a", "sensor-b"]}},"batchItemFailures":[]})";
  // The same golden dump and reply are expected for both 0 and 1, so this example's output must
  // not depend on the setting.
  for (const std::string setting : {"0", "1"}) {
    for (const auto& argv : ServedModes(example)) {
      SCOPED_TRACE(argv[1] + " KINESIS_DUMP_DEAGGREGATE=" + setting);
      const Outcome r = RunToEnd(argv, {"KINESIS_DUMP_DEAGGREGATE=" + setting});
      EXPECT_EQ(r.status, 0) << r.err;
      // The expected reply keeps the example's own state spacing, as the window cases do for
      // object states.
      EXPECT_EQ(r.out, testsupport::ReadGolden("windowed.dump") + "result: " + reply + "\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
