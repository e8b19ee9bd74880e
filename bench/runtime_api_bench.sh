#!/usr/bin/env bash
# The Runtime API mode's start-up and memory: time from process start to the
# first GET .../next, peak resident memory while idle and after answering
# the 3,000-record batch, against the project's own Runtime API server.
# Run after a release build with the benchmarks and the package:
#   cmake --preset release && cmake --build --preset release --target kd-runtime-api-bench kinesis-dump-zip
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KD_BENCH_BUILD:-build/release}"
bin="${1:-$build/package/bootstrap}"
runs="${2:-30}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 bench/make_payload.py 3000 1024 "$work/batch.json" "$work/raw.bin"
printf 'function: %s\npayload: %s bytes\n' "$bin" "$(stat -c %s "$work/batch.json")"
"$build/bench/kd-runtime-api-bench" "$bin" "$work/batch.json" "$runs" | tail -n 1
