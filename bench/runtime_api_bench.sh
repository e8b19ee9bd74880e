#!/usr/bin/env bash
# The Runtime API mode's start-up and memory: time from process start to the
# first GET .../next, peak resident memory while idle and after answering
# the 3,000-record batch, and that first invocation's page faults and CPU
# time, against the project's own Runtime API server.
# By default side by side, in one run whose runs take turns: the packaged
# bootstrap (fully static) and the same bootstrap linked as it was before it
# was static (glibc shared, the rest static); then the sizes of the packages.
# Run after a release build with the benchmarks and the packages:
#   cmake --preset release && cmake --build --preset release
#   cmake --preset release-arm64 && cmake --build --preset release-arm64   # for its size
#
#   bench/runtime_api_bench.sh [RUNS [FUNCTION...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KD_BENCH_BUILD:-build/release}"
runs="${1:-100}"
shift || true
functions=("$@")
if [ "${#functions[@]}" -eq 0 ]; then
  functions=("$build/package/bootstrap-dynamic" "$build/package/bootstrap")
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 bench/make_payload.py 3000 1024 "$work/batch.json" "$work/raw.bin"
printf 'payload: %s bytes\n' "$(stat -c %s "$work/batch.json")"
"$build/bench/kd-runtime-api-bench" "$work/batch.json" "$runs" "${functions[@]}" |
  sed -n '/^medians/,$p'

for zip_file in "$build/kinesis-dump.zip" build/release-arm64/kinesis-dump-arm64.zip; do
  if [ -f "$zip_file" ]; then
    printf '%s: %s bytes (bootstrap %s bytes)\n' "$zip_file" "$(stat -c %s "$zip_file")" \
      "$(unzip -Zl "$zip_file" bootstrap | awk '{print $4; exit}')"
  fi
done
