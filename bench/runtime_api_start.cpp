// Start-up and memory of the function in the Runtime API mode, against the
// project's own Runtime API server:
//   - start: from starting the process to its first GET .../next;
//   - CPU: the processor time the process had used by then (from
//     /proc/<pid>/schedstat, the exec included), which the machine's load
//     does not stretch as it stretches the start;
//   - idle: peak resident memory (VmHWM) while it waits for the first
//     invocation;
//   - batch: peak resident memory after it has answered one invocation with
//     the given payload;
//   - first invocation: the page faults and the processor time of that
//     first invocation alone (from /proc/<pid>/stat and schedstat, taken
//     while idle and after the answer).
// With several executables the runs take turns (run 1 of each, then run 2
// of each ...), so that the machine's load weighs on all alike. Prints the
// figures of every run and each executable's medians.
//
//   kd-runtime-api-bench <payload.json> <runs> <function executable>...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The processor time process `pid` has run, in milliseconds (-1 when it
// cannot be read).
double cpuMs(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
  if (f == nullptr) return -1;
  unsigned long long ns = 0;
  const bool ok = std::fscanf(f, "%llu", &ns) == 1;
  std::fclose(f);
  return ok ? static_cast<double>(ns) / 1e6 : -1;
}

// The minor and major page faults of process `pid` so far (-1 when they
// cannot be read).
long faults(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return -1;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // Fields after the command's closing parenthesis, from the third on:
  // state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt.
  const char* rest = read ? std::strrchr(line, ')') : nullptr;
  long minflt = 0, majflt = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %ld %*u %ld", &minflt, &majflt) != 2) {
    return -1;
  }
  return minflt + majflt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The figures of one executable's runs.
struct Figures {
  std::string exe;
  std::vector<double> start_ms, cpu_ms, idle_kib, batch_kib, first_faults, first_cpu_ms;
};

// Runs `exe` once; false (with a message) when it did not answer.
bool RunOnce(const std::string& payload, int run, Figures& f) {
  standin::RuntimeApiServer server;
  if (std::string err = server.Start(); !err.empty()) {
    std::fprintf(stderr, "server: %s\n", err.c_str());
    return false;
  }
  testsupport::Spawn spawn;
  spawn.argv = {f.exe};
  spawn.env = {"AWS_LAMBDA_RUNTIME_API=" + server.Address(), "TZ=UTC"};
  spawn.unset = {"_LAMBDA_SERVER_PORT"};
  spawn.out = {testsupport::Redirect::kNull, {}};
  testsupport::Child child = testsupport::Child::Start(spawn);
  if (!child.ok()) {
    std::fprintf(stderr, "cannot start %s\n", f.exe.c_str());
    return false;
  }
  const pid_t pid = child.pid();
  bool ok = server.WaitNextRequests(1, kBound);
  auto first = server.FirstNextAt();
  const double cpu = cpuMs(pid);
  long idle = peakKiB(pid);
  const long idle_faults = faults(pid);
  long batch = 0;
  long batch_faults = 0;
  double batch_cpu = 0;
  if (ok && first) {
    server.Enqueue({"bench", payload, 0, "", "", ""});
    if (auto post = server.WaitPost(kBound); post && post->body == "null") {
      batch = peakKiB(pid);
      batch_faults = faults(pid) - idle_faults;
      batch_cpu = cpuMs(pid) - cpu;
    } else {
      ok = false;
    }
  }
  child.Kill();
  if (!ok || !first) {
    std::fprintf(stderr, "run %d of %s: the function did not answer\n", run, f.exe.c_str());
    return false;
  }
  f.start_ms.push_back(
      std::chrono::duration<double, std::milli>(*first - child.started_at()).count());
  f.cpu_ms.push_back(cpu);
  f.idle_kib.push_back(static_cast<double>(idle));
  f.batch_kib.push_back(static_cast<double>(batch));
  f.first_faults.push_back(static_cast<double>(batch_faults));
  f.first_cpu_ms.push_back(batch_cpu);
  std::printf(
      "run %2d: %s: start %.2f ms (CPU %.2f ms), idle peak RSS %ld KiB, after the batch %ld KiB; "
      "first invocation %ld page faults, CPU %.2f ms\n",
      run, f.exe.c_str(), f.start_ms.back(), cpu, idle, batch, batch_faults, batch_cpu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PAYLOAD.json RUNS FUNCTION...\n", argv[0]);
    return 2;
  }
  std::string payload;
  (void)testsupport::ReadWhole(argv[1], payload);
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<Figures> all;
  for (int i = 3; i < argc; ++i)
    all.push_back(Figures{argv[i], {}, {}, {}, {}, {}, {}});

  for (int run = 0; run < runs; ++run) {
    for (Figures& f : all) {
      if (!RunOnce(payload, run, f)) return 1;
    }
  }
  std::printf("medians of %d runs each; payload %zu KiB:\n", runs, payload.size() / 1024);
  for (const Figures& f : all) {
    std::printf(
        "%s: start %.2f ms (min %.2f; CPU %.2f ms), idle peak RSS %.0f KiB (%.2f MiB), "
        "after the batch %.0f KiB (%.2f MiB); first invocation %.0f page faults, CPU %.2f ms\n",
        f.exe.c_str(), median(f.start_ms), *std::min_element(f.start_ms.begin(), f.start_ms.end()),
        median(f.cpu_ms), median(f.idle_kib), median(f.idle_kib) / 1024, median(f.batch_kib),
        median(f.batch_kib) / 1024, median(f.first_faults), median(f.first_cpu_ms));
  }
  return 0;
}
