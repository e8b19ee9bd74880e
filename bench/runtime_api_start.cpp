// Start-up and memory of the function in the Runtime API mode, against the
// project's own Runtime API server:
//   - start: from starting the process to its first GET .../next;
//   - idle: peak resident memory (VmHWM) while it waits for the first
//     invocation;
//   - batch: peak resident memory after it has answered one invocation with
//     the given payload.
// Prints the figures of every run and their medians.
//
//   kd-runtime-api-bench <function executable> <payload.json> [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin/runtime_api_server.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

namespace {

constexpr std::chrono::milliseconds kBound{30000};

// VmHWM of process `pid`, in KiB (0 when it cannot be read).
long peakKiB(pid_t pid) {
  return std::max(0L, testsupport::FiguresOf(pid).peak_rss_kib);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FUNCTION PAYLOAD.json [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string exe = argv[1];
  std::string payload;
  (void)testsupport::ReadWhole(argv[2], payload);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 20;

  std::vector<double> start_ms, idle_kib, batch_kib;
  for (int run = 0; run < runs; ++run) {
    standin::RuntimeApiServer server;
    if (std::string err = server.Start(); !err.empty()) {
      std::fprintf(stderr, "server: %s\n", err.c_str());
      return 1;
    }
    testsupport::Spawn spawn;
    spawn.argv = {exe};
    spawn.env = {"AWS_LAMBDA_RUNTIME_API=" + server.Address(), "TZ=UTC"};
    spawn.unset = {"_LAMBDA_SERVER_PORT"};
    spawn.out = {testsupport::Redirect::kNull, {}};
    testsupport::Child child = testsupport::Child::Start(spawn);
    if (!child.ok()) {
      std::fprintf(stderr, "cannot start %s\n", exe.c_str());
      return 1;
    }
    const pid_t pid = child.pid();
    bool ok = server.WaitNextRequests(1, kBound);
    auto first = server.FirstNextAt();
    long idle = peakKiB(pid);
    long batch = 0;
    if (ok && first) {
      server.Enqueue({"bench", payload, 0, "", "", ""});
      if (auto post = server.WaitPost(kBound); post && post->body == "null") {
        batch = peakKiB(pid);
      } else {
        ok = false;
      }
    }
    child.Kill();
    if (!ok || !first) {
      std::fprintf(stderr, "run %d: the function did not answer\n", run);
      return 1;
    }
    start_ms.push_back(
        std::chrono::duration<double, std::milli>(*first - child.started_at()).count());
    idle_kib.push_back(static_cast<double>(idle));
    batch_kib.push_back(static_cast<double>(batch));
    std::printf("run %2d: start %.2f ms, idle peak RSS %ld KiB, after the batch %ld KiB\n", run,
                start_ms.back(), idle, batch);
  }
  std::printf(
      "median of %d runs: start %.2f ms (min %.2f), idle peak RSS %.0f KiB (%.2f MiB), "
      "after the batch %.0f KiB (%.2f MiB); payload %zu KiB\n",
      runs, median(start_ms), *std::min_element(start_ms.begin(), start_ms.end()), median(idle_kib),
      median(idle_kib) / 1024, median(batch_kib), median(batch_kib) / 1024, payload.size() / 1024);
  return 0;
}
