#!/usr/bin/env bash
# Times the function on a near-limit batch side by side with hexdump -C on
# the batch's raw data bytes, and measures its peak resident memory.
# Run after a release build: cmake --preset release && cmake --build --preset release
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/release/app/kinesis-dump}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 bench/make_payload.py 3000 1024 "$work/batch.json" "$work/raw.bin"
echo '{}' > "$work/empty.json"
printf 'payload: %s bytes, raw data: %s bytes\n' "$(stat -c %s "$work/batch.json")" "$(stat -c %s "$work/raw.bin")"

export TZ=UTC
hyperfine --warmup 3 --runs 20 -N \
  "$bin --event $work/batch.json" \
  "hexdump -C $work/raw.bin" \
  --output=/dev/null --export-markdown "$work/times.md" --export-json "$work/times.json" >/dev/null
cat "$work/times.md"

# The same reading and dumping inside a warm process, as an invocation of a
# running function does it (the benchmark's batch has the same shape).
bench="$(dirname "$bin")/../bench/json_bench"
if [[ -x "$bench" ]]; then
  warm_ms=$("$bench" --benchmark_filter='BM_ReadAndDump/1$' --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(round(b["real_time"], 1))')
  hexdump_ms=$(python3 -c "import json; r=json.load(open('$work/times.json'))['results'][1]; print(round(r['mean']*1000, 1))")
  echo "warm process (json_bench BM_ReadAndDump/1): ${warm_ms} ms; hexdump -C: ${hexdump_ms} ms;" \
    "$(python3 -c "print(round($hexdump_ms / $warm_ms, 1))")x faster"
fi

rss() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
idle=$(rss "$bin" --event "$work/empty.json")
busy=$(rss "$bin" --event "$work/batch.json")
payload_kib=$(( $(stat -c %s "$work/batch.json") / 1024 ))
echo "peak RSS: idle ${idle} KiB, 3000-record batch ${busy} KiB (payload ${payload_kib} KiB)"
echo "above idle: $(( busy - idle )) KiB = $(python3 -c "print(round(($busy - $idle) / $payload_kib, 2))") x payload"
