#!/usr/bin/env bash
# Our reading and dumping next to the least a Go function could do with the
# same batch (bench/go/floor), on json_bench's three payload shapes, in one
# run:
#   - warm: json_bench BM_ReadAndDump (best of RUNS repetitions, CPU time)
#     against the Go program's best round in one process (wall time; the
#     first round is left out);
#   - whole process: `kinesis-dump --event` against the Go program doing one
#     round, each a fresh process, best of RUNS (user + system CPU time);
#   - the dump's parts on their own: the walk over 10,000 small records, the
#     quoting of a text and the hexadecimal dump (blurt_bench against the Go
#     program's -micro), per record and per byte;
#   - the first invocation of a fresh process, the function's executable and
#     the packaged static bootstrap (when built) against the Go program doing
#     one round: page faults (median of RUNS; they move with where the heap
#     happens to start), CPU time (best and median of RUNS) and, when
#     valgrind is installed, the instructions (callgrind, one run; the Go
#     program does not run under valgrind).
# Prints our time, Go's and how many times faster we are. Standard output of
# every program goes to /dev/null.
#
# usage: bench/floor.sh [RUNS [BUILD_DIR [first]]]   (defaults: 5, build/release)
#   with `first`, only the first invocation's figures
# Run after a release build: cmake --preset release && cmake --build --preset release
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
build="${2:-build/release}"
parts="${3:-all}"
for exe in bench/json_bench bench/blurt_bench app/kinesis-dump go/kd_go_floor; do
  [[ -x "$build/$exe" ]] || { echo "missing $build/$exe: build the release preset first" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
KD_BENCH_WRITE_PAYLOADS="$work" "$build/bench/json_bench"

export TZ=UTC
python3 - "$runs" "$build" "$work" "$parts" <<'EOF'
import json, os, re, shutil, subprocess, sys

runs, build, work, parts = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
shapes = ["100x1KiB", "3000x1KiB", "10000x64B"]
go = f"{build}/go/kd_go_floor"
devnull = open(os.devnull, "w")


def process_runs(argv):
    """(CPU ms, page faults) of each of `runs` fresh processes."""
    figures = []
    for _ in range(runs):
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, devnull.fileno(), 1)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            sys.exit(f"{argv} failed: {status}")
        figures.append(((usage.ru_utime + usage.ru_stime) * 1000,
                        usage.ru_minflt + usage.ru_majflt))
    return figures


def process_cpu_ms(argv):
    """Best user + system CPU time of `runs` fresh processes, in ms."""
    return min(ms for ms, _ in process_runs(argv))


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def instructions(argv):
    """Instructions of one run under callgrind, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         stdout=devnull, stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(re.search(r"Collected : (\d+)", err).group(1))


def benchmarks(exe, flt, min_time="0.5"):
    out = subprocess.run([exe, f"--benchmark_filter={flt}", f"--benchmark_min_time={min_time}",
                          f"--benchmark_repetitions={runs}", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["benchmarks"]


def best_of(results, name):
    """Least CPU time of the repetitions of `name`, in the run's unit."""
    return min(b["cpu_time"] for b in results
               if b["run_name"] == name and b.get("run_type") == "iteration")


def row(label, ours, theirs, unit):
    print(f"| {label} | {ours:.3f} {unit} | {theirs:.3f} {unit} | {theirs / ours:.1f}x |")


def warm_and_parts():
    print(f"best of {runs}; ratio = Go's time / ours")
    print("| measure | ours | Go floor | ratio |")
    print("|---|---|---|---|")
    warm = benchmarks(f"{build}/bench/json_bench", "BM_ReadAndDump/")
    for i, shape in enumerate(shapes):
        payload = f"{work}/{shape}.json"
        ours = best_of(warm, f"BM_ReadAndDump/{i}")
        rounds = {0: 200, 1: 20, 2: 20}[i]
        best_go = None
        for _ in range(runs):
            err = subprocess.run([go, "-rounds", str(rounds), payload], stdout=devnull, check=True,
                                 capture_output=False, stderr=subprocess.PIPE, text=True).stderr
            ms = float(re.search(r"best_ms (\S+)", err).group(1))
            best_go = ms if best_go is None else min(best_go, ms)
        row(f"{shape} warm read + dump", ours, best_go, "ms")
    for shape in shapes:
        payload = f"{work}/{shape}.json"
        ours = process_cpu_ms([f"{build}/app/kinesis-dump", "--event", payload])
        theirs = process_cpu_ms([go, payload])
        row(f"{shape} whole process, CPU", ours, theirs, "ms")

    micro = benchmarks(f"{build}/bench/blurt_bench",
                       "BM_DumpTenThousandRecords|BM_DumpMiBText|BM_DumpMiBByteSlice$", "0.2")
    go_micro = dict(line.split() for line in subprocess.run(
        [go, "-micro"], check=True, capture_output=True, text=True).stdout.splitlines())
    ms_to_ns = 1e6
    row("walk, per record (10,000 small records)",
        best_of(micro, "BM_DumpTenThousandRecords") * ms_to_ns / 10000,
        float(go_micro["walk_ns_per_record"]), "ns")
    row("quoting a 1 MiB text, per byte", best_of(micro, "BM_DumpMiBText") * ms_to_ns / (1 << 20),
        float(go_micro["quote_ns_per_byte"]), "ns")
    row("hexadecimal dump of 1 MiB, per byte",
        best_of(micro, "BM_DumpMiBByteSlice") * ms_to_ns / (1 << 20),
        float(go_micro["hexdump_ns_per_byte"]), "ns")


def first_invocation():
    print(f"first invocation of a fresh process: page faults (median of {runs}), CPU (best / median "
          f"of {runs}), instructions (callgrind); ratio = our CPU / Go's, best and median")
    print("| payload | executable | page faults | CPU, ms | instructions | CPU / Go's |")
    print("|---|---|---|---|---|---|")
    ours_exes = [("kinesis-dump", f"{build}/app/kinesis-dump")]
    if os.access(f"{build}/package/bootstrap", os.X_OK):
        ours_exes.append(("bootstrap", f"{build}/package/bootstrap"))
    for shape in shapes:
        payload = f"{work}/{shape}.json"
        go_runs = process_runs([go, payload])
        go_best, go_median = min(ms for ms, _ in go_runs), median([ms for ms, _ in go_runs])
        for name, exe in ours_exes:
            argv = [exe, "--event", payload]
            figures = process_runs(argv)
            best, mid = min(ms for ms, _ in figures), median([ms for ms, _ in figures])
            count = instructions(argv)
            print(f"| {shape} | {name} | {median([f for _, f in figures])} | {best:.2f} / {mid:.2f} | "
                  f"{'-' if count is None else f'{count:,}'} | "
                  f"{best / go_best:.3f} / {mid / go_median:.3f} |")
        print(f"| {shape} | Go floor | {median([f for _, f in go_runs])} | "
              f"{go_best:.2f} / {go_median:.2f} | - | |")


if parts != "first":
    warm_and_parts()
    print()
first_invocation()
EOF
