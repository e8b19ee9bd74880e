#!/usr/bin/env bash
# Compile time and peak compiler memory of a small consumer translation unit:
# one record and one blurt::Dump (with REFLECT_RECORD, and as a plain struct
# without it), next to the same values printed with {fmt}. Each is compiled
# RUNS times (-std=c++20 -O0 -c, as a debug build would); the median
# compiler time (user + system CPU seconds, which a busy machine disturbs less
# than wall time) and the largest peak resident memory are reported.
# With BASE set to a commit, the blurt units are compiled against that
# commit's headers too (the plain struct only where that commit reads one).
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

# measure NAME SOURCE FLAGS...: prints "NAME  median CPU s  peak MB".
measure() {
  local name="$1" source="$2"
  shift 2
  local times=() peak=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$cxx" -std=c++20 -O0 -c "$source" -o "$work/out.o" "$@"
    read -r u s m <"$work/time"
    times+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
    ((m > peak)) && peak=$m
  done
  local median
  median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
  printf '%-34s %6.2f s CPU %7.0f MB\n' "$name" "$median" "$((peak / 1024))"
}

echo "compiler: $("$cxx" --version | head -1); $runs runs each"
# shellcheck disable=SC2046
measure "blurt, REFLECT_RECORD" bench/compile/blurt_record.cpp $(headers "$PWD")
# shellcheck disable=SC2046
measure "blurt, plain struct" bench/compile/blurt_plain.cpp $(headers "$PWD")
measure "{fmt}" bench/compile/fmt_record.cpp
if [[ -n "${BASE:-}" ]]; then
  git archive "$BASE" reflect strfmt blurt timepoint | tar -x -C "$work"
  # shellcheck disable=SC2046
  measure "blurt, REFLECT_RECORD at $BASE" bench/compile/blurt_record.cpp $(headers "$work")
fi
