// kinesis-logs: turns the function's JSON log lines back into its text
// dumps.
//
//   kinesis-logs [--request-id ID] < LINES
//
// Reads log lines on standard input: the function's own lines in the JSON
// log format, as it writes them or as exported from CloudWatch Logs (text
// before a line's first '{', such as an export's time stamp and stream name,
// is passed over). The objects of each dump's run ("part" of "parts") are
// put back together per request id, in any order they come in, and each
// dump is written to standard output as soon as all of its parts are in:
// the same bytes the text log format writes. Lines that are not parts of a
// dump (the function's other log lines, Lambda's own, anything else) are
// passed over. With --request-id, only that invocation's dumps are written.
//
// Exit status: 0; 1 when the input ends while a dump still misses parts
// (each such dump is named on standard error); 2 for usage errors.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/log.h"

namespace {

int Usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "kinesis-logs: %s\n", why);
  std::fputs(
      "usage: kinesis-logs [--request-id ID] < LINES\n"
      "  reads the function's JSON log lines and writes its dumps as text\n"
      "  --request-id ID   only the dumps of this invocation\n",
      stderr);
  return 2;
}

// The parts of one dump that have come in so far.
struct Run {
  std::int64_t parts = 0;
  std::vector<std::optional<std::string>> texts;
  std::int64_t have = 0;
};

// Says on standard error that the dump of `request_id` misses parts.
void ReportIncomplete(const std::string& request_id, const Run& run) {
  std::fprintf(stderr, "kinesis-logs: request %s: a dump with %lld of %lld parts\n",
               request_id.c_str(), static_cast<long long>(run.have),
               static_cast<long long>(run.parts));
}

// The longest run a line may announce: far beyond what a 6 MB batch dumps,
// and small enough to hold one slot per part.
constexpr std::int64_t kMostParts = std::int64_t{1} << 16;

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return Usage(nullptr);
    if (arg == "--request-id" && i + 1 < argc && !only) {
      only = argv[++i];
    } else {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
  }

  std::ios::sync_with_stdio(false);
  std::map<std::string, Run> runs;  // by request id
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t brace = line.find('{');
    if (brace == std::string::npos) continue;
    std::optional<hosting::LogRecord> record =
        hosting::ReadLogLine(std::string_view(line).substr(brace));
    if (!record || record->parts <= 0 || record->parts > kMostParts || record->part <= 0 ||
        record->part > record->parts) {
      continue;
    }
    if (only && record->requestId != *only) continue;
    Run& run = runs[record->requestId];
    const auto slot = static_cast<std::size_t>(record->part - 1);
    if (run.parts != record->parts || run.texts[slot]) {
      // The first part of a run, or a part seen already: a run of its own
      // (the same request id may dump again, as a retried invocation does).
      if (run.have > 0) {
        ReportIncomplete(record->requestId, run);
        status = 1;
      }
      run = Run{};
      run.parts = record->parts;
      run.texts.resize(static_cast<std::size_t>(record->parts));
    }
    run.texts[slot] = std::move(record->message);
    if (++run.have < run.parts) continue;
    for (const std::optional<std::string>& text : run.texts)
      std::cout.write(text->data(), static_cast<std::streamsize>(text->size()));
    std::cout.flush();
    runs.erase(record->requestId);
  }

  for (const auto& [request_id, run] : runs) {
    ReportIncomplete(request_id, run);
    status = 1;
  }
  return status;
}
