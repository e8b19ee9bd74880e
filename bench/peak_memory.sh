#!/usr/bin/env bash
# Peak memory (largest resident set, from wait4) and page faults of one
# invocation of `--event` on the worst events that Lambda's 6 MB limit for a
# synchronous payload lets through, in every output mode, in one run:
#   - one record of 4.5 MiB of data (the largest hexadecimal dump);
#   - records of 2 bytes, as many as fit (the most records);
#   - one aggregate of as many user records as fit, without data;
#   - one aggregate of user records of 1 byte;
#   - one aggregate of four big user records;
#   - records of gzip'd zeros that inflate a thousandfold (with decoding on).
# Modes: the text log and the JSON log (AWS_LAMBDA_LOG_FORMAT=JSON), each
# with de-aggregation off and on, and with KINESIS_DUMP_DATA=decoded.
# Standard output goes to /dev/null. Prints one table in MiB. Needs
# /usr/bin/time (Debian's time).
#
# usage: bench/peak_memory.sh [BUILD_DIR]   (default: build/release)
#   measures BUILD_DIR/package/bootstrap (when built) and
#   BUILD_DIR/app/kinesis-dump
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
[[ -x "$build/app/kinesis-dump" ]] || { echo "missing $build/app/kinesis-dump: build the release preset first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=UTC
python3 - "$build" "$work" <<'PY'
import base64, gzip, json, os, sys

build, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, "tools")
import make_aggregated as agg

LIMIT = 6 * 1024 * 1024  # Lambda's synchronous payload limit, in bytes


def envelope(records):
    return json.dumps({"Records": [agg.event(i, "pk-%d" % i, d, 1709294400.25)
                                   for i, d in enumerate(records)]})


def largest(make, lo, hi):
    """make(n) for the largest n in [lo, hi] whose event fits the limit. The
    size grows about linearly with n: estimated from two small events, then
    stepped down while it does not fit."""
    a, b = min(hi, lo + 100), min(hi, lo + 200)
    per = max(1.0, (len(make(b)) - len(make(a))) / max(1, b - a))
    n = max(lo, min(hi, a + int((LIMIT - len(make(a))) / per)))
    text = make(n)
    while len(text) > LIMIT and n > lo:
        n = max(lo, n - max(1, int((len(text) - LIMIT) / per)))
        text = make(n)
    return n, text


def aggregate_of(n, data):
    """An event of one aggregate of n user records with the key "k" and
    `data` (all alike, so the message is one record's bytes n times)."""
    record = agg.bytes_field(3, agg.varint_field(1, 0) + agg.bytes_field(3, data))
    message = agg.bytes_field(1, "k") + record * n
    return envelope([agg.MAGIC + message + agg.hashlib.md5(message).digest()])


bomb = gzip.compress(bytes(4 << 20), 9)  # 4 MiB of zeros
events = [
    ("one record of %s bytes", lambda n: envelope([bytes(n)]), 4 << 20, 5 << 20),
    ("%s records of 2 bytes", lambda n: envelope([b"ab"] * n), 1, 20000),
    ("one aggregate of %s user records without data", lambda n: aggregate_of(n, b""), 1, 1 << 20),
    ("one aggregate of %s user records of 1 byte", lambda n: aggregate_of(n, b"x"), 1, 1 << 20),
    ("one aggregate of 4 user records of %s bytes", lambda n: aggregate_of(4, bytes(n)), 1, 2 << 20),
    ("%s records of gzip'd zeros (4 MiB each inflated)", lambda n: envelope([bomb] * n), 1, 2000),
]
files = []
for i, (label, make, lo, hi) in enumerate(events):
    n, text = largest(make, lo, hi)
    path = f"{work}/{i}.json"
    with open(path, "w") as f:
        f.write(text)
    files.append((label % f"{n:,}", path, len(text)))

modes = [
    ("text", {}),
    ("text, de-agg.", {"KINESIS_DUMP_DEAGGREGATE": "1"}),
    ("JSON", {"AWS_LAMBDA_LOG_FORMAT": "JSON"}),
    ("JSON, de-agg.", {"AWS_LAMBDA_LOG_FORMAT": "JSON", "KINESIS_DUMP_DEAGGREGATE": "1"}),
    ("decoded", {"KINESIS_DUMP_DATA": "decoded", "KINESIS_DUMP_DEAGGREGATE": "1"}),
    ("decoded, JSON", {"KINESIS_DUMP_DATA": "decoded", "KINESIS_DUMP_DEAGGREGATE": "1",
                       "AWS_LAMBDA_LOG_FORMAT": "JSON"}),
]
exes = []
if os.access(f"{build}/package/bootstrap", os.X_OK):
    exes.append(("bootstrap", f"{build}/package/bootstrap"))
exes.append(("kinesis-dump", f"{build}/app/kinesis-dump"))
devnull = os.open(os.devnull, os.O_WRONLY)
base_env = {k: v for k, v in os.environ.items()
            if not k.startswith("KINESIS_DUMP_") and not k.startswith("AWS_LAMBDA_LOG")}

print("peak RSS in MiB (page faults); decoded modes have de-aggregation on")
print("| event | executable | " + " | ".join(m for m, _ in modes) + " |")
print("|---|---|" + "---|" * len(modes))
worst = 0.0
for label, path, size in files:
    for name, exe in exes:
        cells = []
        for _, env in modes:
            # Through /usr/bin/time, a small process that forks: a process
            # started straight from this one would count this one's memory
            # (the events it made) in its peak.
            out = f"{work}/time.txt"
            pid = os.posix_spawn("/usr/bin/time",
                                 ["/usr/bin/time", "-o", out, "-f", "%M %R %F",
                                  exe, "--event", path], {**base_env, **env},
                                 file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
            _, status, _ = os.wait4(pid, 0)
            kib, minor, major = map(int, open(out).read().split()[-3:])
            mib = kib / 1024
            worst = max(worst, mib)
            cell = f"{mib:.1f} ({minor + major:,})"
            cells.append(cell if status == 0 else cell + f" exit {status >> 8}")
        print(f"| {label} ({size:,} B) | {name} | " + " | ".join(cells) + " |")
print(f"largest: {worst:.1f} MiB")
PY
