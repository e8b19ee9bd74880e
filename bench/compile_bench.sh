#!/usr/bin/env bash
# Compile time and peak compiler memory of a small consumer translation unit:
# one record and one blurt::Dump (with REFLECT_RECORD, and as a plain struct
# without it), next to the same values printed with {fmt}. Each unit is
# compiled RUNS times (-std=c++20 -O0 -c, as a debug build would), the units
# taking turns so that a change in the machine's load falls on all of them;
# the median compiler time (user + system CPU seconds, which a busy machine
# disturbs less than wall time) and the largest peak resident memory are
# reported. With BASE set to a commit, the REFLECT_RECORD unit is compiled
# against that commit's headers too.
#
#   bench/compile_bench.sh                      # g++-12, 5 runs
#   CXX=clang++-14 RUNS=9 BASE=d00c9ee bench/compile_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${CXX:-g++-12}"
runs="${RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

headers() {  # the include flags of a tree
  echo "-I$1/reflect/include -I$1/strfmt/include -I$1/timepoint/include -I$1/blurt/include"
}

names=("blurt, REFLECT_RECORD" "blurt, plain struct" "{fmt}")
commands=(
  "bench/compile/blurt_record.cpp $(headers "$PWD")"
  "bench/compile/blurt_plain.cpp $(headers "$PWD")"
  "bench/compile/fmt_record.cpp"
)
if [[ -n "${BASE:-}" ]]; then
  git archive "$BASE" reflect strfmt blurt timepoint | tar -x -C "$work"
  names+=("blurt, REFLECT_RECORD at $BASE")
  commands+=("bench/compile/blurt_record.cpp $(headers "$work")")
fi

echo "compiler: $("$cxx" --version | head -1); $runs runs each"
for ((i = 0; i < runs; i++)); do
  for u in "${!names[@]}"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f "%U %S %M" -o "$work/time" \
      "$cxx" -std=c++20 -O0 -c ${commands[$u]} -o "$work/out.o"
    read -r user sys peak <"$work/time"
    echo "$u $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') $peak" >>"$work/results"
  done
done
for u in "${!names[@]}"; do
  median="$(awk -v u="$u" '$1 == u {print $2}' "$work/results" | sort -n |
    awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
  peak="$(awk -v u="$u" '$1 == u && $3 > m {m = $3} END {print m}' "$work/results")"
  printf '%-34s %6.2f s CPU %7.0f MB\n' "${names[$u]}" "$median" "$((peak / 1024))"
done
