// The deaggregation setting and flag of the function's executable, in each
// of its modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exe.h"
#include "testsupport/files.h"
#include "testsupport/golden.h"
#include "testsupport/ports.h"
#include "testsupport/process.h"

namespace {

using functiontest::kFunction;
using functiontest::kInvoke;
using functiontest::Outcome;
using functiontest::RunToEnd;
using ::testing::MatchesRegex;

// SourcePath resolves the example file in the source tree, so the runs work from any working
// directory.
const std::string kAggregatedJson = testsupport::SourcePath("examples/aggregated.json");

// "yes" is invalid, and so is the empty string, which counts as set but not unset. Every mode,
// including no mode at all, must stop with status 1, an empty stdout, and stderr holding just that
// one time-stamped line. RunToEnd sets TZ=UTC.
TEST(DeaggregateSetting, ABadValueIsAStartUpErrorInEveryMode) {
  struct Mode {
    std::string name;
    std::vector<std::string> args, env;
  };
  const Mode modes[] = {
      {"local", {"--event", kAggregatedJson}, {}},
      {"local with the flag", {"--event", kAggregatedJson, "--deaggregate"}, {}},
      {"RPC", {}, {"_LAMBDA_SERVER_PORT=" + std::to_string(testsupport::FreePort())}},
      {"Runtime API", {}, {"AWS_LAMBDA_RUNTIME_API=127.0.0.1:9"}},
      {"no mode", {}, {}},
  };
  // The loop copies each value into a std::string because the braced list holds string literals.
  for (const std::string value : {"yes", ""}) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.name + " with '" + value + "'");
      std::vector<std::string> argv = {kFunction};
      argv.insert(argv.end(), m.args.begin(), m.args.end());
      std::vector<std::string> env = m.env;
      env.push_back("KINESIS_DUMP_DEAGGREGATE=" + value);
      const Outcome r = RunToEnd(argv, env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                      "KINESIS_DUMP_DEAGGREGATE must be unset, 0 or 1, not \"" +
                                      value + "\"\n"));
    }
  }
}

// Either the flag or KINESIS_DUMP_DEAGGREGATE=1 turns deaggregation on, the flag wins over a
// setting of 0, and the flag's place among the arguments does not matter.
TEST(DeaggregateSetting, LocalModeTakesTheSettingOrTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string env, want;
  };
  const std::string on = testsupport::ReadGolden("aggregated-deaggregated.dump");
  const std::string off = testsupport::ReadGolden("aggregated.dump");
  const Case cases[] = {
      {{"--event", kAggregatedJson}, "", off},
      {{"--event", kAggregatedJson, "--deaggregate"}, "", on},
      {{"--deaggregate", "--event", kAggregatedJson}, "", on},
      {{"--event", kAggregatedJson}, "KINESIS_DUMP_DEAGGREGATE=1", on},
      {{"--event", kAggregatedJson}, "KINESIS_DUMP_DEAGGREGATE=0", off},
      {{"--event", kAggregatedJson, "--deaggregate"}, "KINESIS_DUMP_DEAGGREGATE=0", on},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.env);
    std::vector<std::string> argv = {kFunction};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome r = RunToEnd(
        argv, c.env.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.env});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

// Each of these fails argument parsing with status 2 and the usage text: the flag without --event,
// the flag given twice, and --event given twice.
TEST(DeaggregateSetting, TheFlagBelongsToTheLocalModeOnly) {
  const std::vector<std::string> cases[] = {
      {"--deaggregate"},
      {"--deaggregate", "--deaggregate", "--event", kAggregatedJson},
      {"--event", kAggregatedJson, "--event", kAggregatedJson},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> argv = {kFunction};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome r = RunToEnd(argv, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("usage: kinesis-dump"));
  }
}

// The setting reaches the served modes too: the local invoker's child
// inherits it.
TEST(DeaggregateSetting, ServedModesDeaggregateWhenSet) {
  const std::vector<std::string> modes[] = {
      {kInvoke, "--event", kAggregatedJson},
      {kInvoke, "--runtime-api", "--function", kFunction, "--event", kAggregatedJson},
  };
  for (const auto& argv : modes) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    const Outcome r = RunToEnd(argv, {"KINESIS_DUMP_DEAGGREGATE=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The served runs print the dump and then the invocation's result, which is null here.
    EXPECT_EQ(r.out, testsupport::ReadGolden("aggregated-deaggregated.dump") + "result: null\n");
  }
}

}  // namespace
