// kinesis-logs: turns the function's JSON log lines back into its text
// dumps.
//
//   kinesis-logs [--request-id ID] < LINES
//
// Reads log lines on standard input: the function's own lines in the JSON
// log format, as it writes them or as exported from CloudWatch Logs (text
// before a line's first '{', such as an export's time stamp and stream name,
// is passed over). The objects of each dump's run ("part" of "parts") are
// put back together, in any order they come in, and each dump is written to
// standard output as soon as all of its parts are in: the same bytes the
// text log format writes. A run is told apart by its request id, its time
// stamp (every object of one run carries the same) and its number of parts,
// so that the dumps of one request id (a retried invocation) are put back
// each on its own even when their parts are mixed. A long run that was
// written as it was made has "parts" on its last object only; its other
// objects ("part" alone) join the run of that last object. Log delivery may repeat a
// line: a part that comes again with the same text is taken once; one that
// comes again with another text (two dumps of one request id in the same
// millisecond) is an error, and that dump is not written. Lines that are
// not parts of a dump (the function's other log lines, Lambda's own,
// anything else) are passed over. With --request-id, only that invocation's
// dumps are written; the id is compared byte for byte with the request id
// as the function wrote it (bytes that were not UTF-8 included).
//
// Memory follows the lines read: a run holds the parts that came in, not
// the slots its number of parts announces.
//
// Exit status: 0; 1 when the input ends while a dump still misses parts
// (each such dump is named on standard error) or a part came twice with
// different texts; 2 for usage errors.
#include <compare>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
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

// What tells the runs of dumps apart.
struct RunKey {
  std::string request_id;
  std::string timestamp;
  std::int64_t parts = 0;
  auto operator<=>(const RunKey&) const = default;
};

// The parts of one dump that have come in so far, by part number.
struct Run {
  std::map<std::int64_t, std::string> texts;
  bool refused = false;  // a part came twice with different texts
};

// Says on standard error that the dump of `key` misses parts.
void ReportIncomplete(const RunKey& key, const Run& run) {
  if (key.parts == 0) {
    std::fprintf(stderr, "kinesis-logs: request %s: a dump with %zu parts but not its last\n",
                 key.request_id.c_str(), run.texts.size());
    return;
  }
  std::fprintf(stderr, "kinesis-logs: request %s: a dump with %zu of %lld parts\n",
               key.request_id.c_str(), run.texts.size(), static_cast<long long>(key.parts));
}

// The entry of `runs` for the run of request `r` stamped `t` whose number of
// parts is known, or the end.
template <class Map>
auto KnownRun(Map& runs, const std::string& r, const std::string& t) {
  auto it = runs.lower_bound(RunKey{r, t, 1});
  if (it != runs.end() && it->first.request_id == r && it->first.timestamp == t) return it;
  return runs.end();
}

// Says on standard error that part `part` of the dump of `key` came twice
// with different texts.
void ReportConflict(const RunKey& key, std::int64_t part) {
  std::fprintf(stderr,
               "kinesis-logs: request %s: part %lld of %lld at %s came twice with different "
               "texts (two dumps in the same millisecond?); that dump is left out\n",
               key.request_id.c_str(), static_cast<long long>(part),
               static_cast<long long>(key.parts), key.timestamp.c_str());
}

// The longest run a line may announce: far beyond what a 6 MB batch dumps.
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
  std::map<RunKey, Run> runs;
  // The runs written, with a digest of each part's text, to tell a repeated
  // line from a conflicting one after the dump is out.
  std::map<RunKey, std::vector<std::size_t>> written;
  const std::hash<std::string> digest;
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t brace = line.find('{');
    if (brace == std::string::npos) continue;
    std::optional<hosting::LogRecord> record =
        hosting::ReadLogLine(std::string_view(line).substr(brace));
    // "parts" 0: an object of a run whose length its last object tells.
    if (!record || record->parts < 0 || record->parts > kMostParts || record->part <= 0 ||
        record->part > (record->parts == 0 ? kMostParts : record->parts)) {
      continue;
    }
    if (only && record->requestId != *only) continue;
    RunKey key{std::move(record->requestId), std::move(record->timestamp), record->parts};
    const std::int64_t part = record->part;
    if (key.parts == 0) {
      // The run's length is known once its last object has come.
      if (auto known = KnownRun(written, key.request_id, key.timestamp); known != written.end()) {
        key.parts = known->first.parts;
      } else if (auto open = KnownRun(runs, key.request_id, key.timestamp); open != runs.end()) {
        key.parts = open->first.parts;
      }
      if (key.parts != 0 && part > key.parts) continue;
    } else if (auto early = runs.find(RunKey{key.request_id, key.timestamp, 0});
               early != runs.end()) {
      Run& run = runs[key];
      run.texts.merge(early->second.texts);
      run.refused = run.refused || early->second.refused;
      runs.erase(early);
    }
    if (auto done = written.find(key); done != written.end()) {
      if (done->second[static_cast<std::size_t>(part - 1)] != digest(record->message)) {
        ReportConflict(key, part);
        status = 1;
      }
      continue;
    }
    Run& run = runs[key];
    if (run.refused) continue;
    auto [at, added] = run.texts.try_emplace(part, std::move(record->message));
    if (!added) {
      if (at->second != record->message) {
        ReportConflict(key, part);
        status = 1;
        run.refused = true;
        run.texts.clear();
      }
      continue;
    }
    if (key.parts == 0 || static_cast<std::int64_t>(run.texts.size()) < key.parts) continue;
    // Objects that came before the last with numbers past it are no part.
    while (static_cast<std::int64_t>(run.texts.rbegin()->first) > key.parts)
      run.texts.erase(std::prev(run.texts.end()));
    if (static_cast<std::int64_t>(run.texts.size()) < key.parts) continue;
    std::vector<std::size_t>& digests = written[key];
    for (const auto& [n, text] : run.texts) {
      std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
      digests.push_back(digest(text));
    }
    std::cout.flush();
    runs.erase(key);
  }

  for (const auto& [key, run] : runs) {
    if (run.refused) continue;
    ReportIncomplete(key, run);
    status = 1;
  }
  return status;
}
