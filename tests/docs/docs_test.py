#!/usr/bin/env python3
"""Checks that the documents tell the truth about the tree they ship in.

  docs_test.py [--no-bench] SOURCE_DIR BUILD_DIR

(--no-bench: the build has no benchmarks, so their commands are not checked.)

1. Every function the walk of one batch in docs/architecture.md names (a
   backticked `ns::Name`) is declared or defined in that namespace (or
   class) in the sources.
2. Every relative link in README.md, docs/*.md and bench/README.md leads to
   an existing file, and its anchor to a heading of that file.
3. The README's Quick start holds the two one-line commands CI runs, and
   every command the documents show in a ```sh block is either run here (and
   checked against the golden dump of its sample event where there is one),
   or named in COVERED with what runs it, or stands under a line "Needs an
   AWS account.".

Exits 0 when all hold; prints each problem and exits 1 otherwise.
"""

import bisect
import os
import re
import subprocess
import sys

DOCUMENTS = ["README.md", "bench/README.md"]  # and docs/*.md
AWS_MARK = "Needs an AWS account."

# Commands the documents show that other tests or scripts run: (pattern the
# command matches from its start, what runs it). Long or privileged work
# (the whole suite, the packages, fuzzing, benchmarks) is not repeated here.
COVERED = [
    (r"bash scripts/setup && ", "scripts/fresh-check (CI): the Quick start commands"),
    (r"cmake --preset (release|release-arm64|debug)( -DKD_WERROR=ON)?( && cmake --build --preset \1( --target [\w -]+)?)?$",
     "scripts/test and scripts/fresh-check build every preset shown"),
    (r"cmake --build --preset (release|release-arm64|debug)( --target [\w -]+)?$",
     "scripts/test and scripts/fresh-check build every preset shown"),
    (r"scripts/check-package$", "scripts/test: the deployment packages step"),
    (r"cmake --install build/debug ", "scripts/test: the installed package step"),
    (r"cmake -S tests/consumer ", "scripts/test: the installed package step"),
    (r"cmake --build build/consumer && ./build/consumer/consumer$", "scripts/test: the installed package step"),
    (r"ctest --preset debug -L package$", "scripts/test: ctest --preset debug (label package)"),
    (r"ctest --preset debug -R ", "scripts/test: ctest --preset debug"),
    (r"ctest --test-dir build/debug -L (attack|soak)\b", "scripts/test: ctest --preset debug (labels attack, soak)"),
    (r"KD_SOAK_INVOCATIONS=\d+ build/debug/tests/attack/soak_test$", "ctest soak_test (its default count)"),
    (r"KD_PACKAGE_ZIP=\S+ KD_PACKAGE_ZIP_ARM64=\S+ build/debug/tests/package/empty_root_test$",
     "scripts/test: the deployment packages step"),
    (r"(KD_FUZZ_SECONDS=\d+ KD_FUZZ_TARGETS=\"\w+\" )?scripts/fuzz\b", "scripts/test: the fuzz step"),
    (r"build/fuzz/fuzz/fuzz_\w+ ", "scripts/fuzz (runs each target on its corpus)"),
    (r"(BASE=\S+ )?bench/(compile_bench|floor|payload_bench|runtime_api_bench)\.sh\b",
     "a benchmark script (minutes of measuring): here only its presence is checked"),
]

# Benchmark programs the documents run: here each one's filter must select a
# benchmark (google-benchmark programs), or the program must exist.
BENCH_RE = re.compile(r"^\./build/release/bench/(\w+)(.*)$")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def documents(src):
    docs = sorted(os.path.join("docs", n) for n in os.listdir(os.path.join(src, "docs")) if n.endswith(".md"))
    return DOCUMENTS + docs


# --- 1. the walk's names ------------------------------------------------

SKIP_DIRS = {".git", "build", "tests", "bench", "fuzz", "docs", "examples", "node_modules"}
DECL_PREFIX = re.compile(r"^\s*(template\s*<[^;{}]*>\s*)?(\[\[\w+\]\]\s*)*([\w:<>,*&\s]*[\w>*&]\s+)$")
NOT_TYPES = {"return", "co_return", "else", "new", "throw", "case", "delete", "goto"}


def sources(src):
    for root, dirs, files in os.walk(src):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith(".")]
        for n in files:
            if n.endswith((".h", ".cpp")):
                yield os.path.join(root, n)


LEXEMES = re.compile(r'R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)


def strip_comments(text):
    """The text without comments, and with every string and character
    literal emptied (so that neither a name nor a brace in them counts)."""
    def blank(m):
        t = m.group(0)
        if t.startswith(("//", "/*")):
            return " "
        return '""' if t.startswith(('"', "R")) else "''"
    return LEXEMES.sub(blank, text)


NAMESPACE_OPEN = re.compile(r"\bnamespace\s+([\w:]*)\s*\{|[{}]")


def namespace_map(text):
    """[(position, namespace path)]: from each position on, the named
    namespaces (anonymous ones left out) the text is in."""
    stack, points = [], [(0, ())]
    for m in NAMESPACE_OPEN.finditer(text):
        if m.group(0) == "}":
            if stack:
                stack.pop()
        elif m.group(0) == "{":
            stack.append(None)
        else:
            stack.append(tuple(n for n in m.group(1).split("::") if n))
        path = tuple(n for entry in stack if entry for n in entry)
        points.append((m.end(), path))
    return points


def namespace_at(points, pos):
    i = bisect.bisect_right([p for p, _ in points], pos) - 1
    return points[i][1]


def declares(text, name, points, namespaces, start=0, end=None):
    """Whether text[start:end] declares or defines `name` (a function, a
    record, or an alias), possibly qualified by a class (`C::name(`), in the
    namespace path `namespaces` (None: any)."""
    end = len(text) if end is None else end
    ok = lambda pos: namespaces is None or namespace_at(points, pos) == namespaces
    for pattern in (r"\b(class|struct|union|enum)\s+" + name + r"\b(?!\s*;)", r"\busing\s+" + name + r"\s*="):
        if any(ok(m.start()) for m in re.compile(pattern).finditer(text, start, end)):
            return True
    for m in re.compile(r"(?<![\w.>])" + name + r"\s*\(").finditer(text, start, end):
        if not ok(m.start()):
            continue
        line_start = text.rfind("\n", 0, m.start()) + 1
        prefix = re.sub(r"(\w+::)+$", "", text[line_start:m.start()])  # the name's own qualifier
        if not prefix.strip():
            # The return type may stand alone on the line before.
            prev_start = text.rfind("\n", 0, max(line_start - 1, 0)) + 1
            prefix = text[prev_start:line_start].strip() + " "
            if not prefix.strip():
                continue
        words = re.findall(r"\w+", prefix)
        if DECL_PREFIX.match(prefix) and words and words[-1] not in NOT_TYPES:
            return True
    return False


def block_end(text, open_brace):
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def defined_in(text, points, qualified):
    """Whether `qualified` (ns::...::Name or ns::...::Class::Name) is declared
    in `text`, whose namespace map is `points`."""
    parts = qualified.split("::")
    name, scopes = parts[-1], parts[:-1]
    paths = {path for _, path in points}
    # The longest leading run of scopes that is a namespace path of the file;
    # what follows it is a class.
    for k in range(len(scopes), 0, -1):
        if tuple(scopes[:k]) in paths:
            break
    else:
        return False
    namespaces, classes = tuple(scopes[:k]), scopes[k:]
    if not classes:
        return declares(text, name, points, namespaces)
    if len(classes) != 1:
        return False
    cls = classes[0]
    for m in re.finditer(r"\b" + cls + r"::" + name + r"\s*\(", text):
        if namespace_at(points, m.start()) == namespaces:
            return True
    for m in re.finditer(r"\b(class|struct)\s+" + cls + r"\b[^;{]*\{", text):
        if namespace_at(points, m.start()) != namespaces:
            continue
        brace = m.end() - 1
        if declares(text, name, points, None, brace, block_end(text, brace)):
            return True
    return False


class Sources:
    def __init__(self, src):
        self.texts = []
        for p in sources(src):
            text = strip_comments(read(p))
            self.texts.append((text, namespace_map(text)))

    def defined(self, qualified):
        return any(defined_in(t, points, qualified) for t, points in self.texts)


def walk_names(src):
    text = read(os.path.join(src, "docs/architecture.md"))
    m = re.search(r"^## The walk of one batch\n(.*?)(?=^## )", text, flags=re.S | re.M)
    if m is None:
        return None
    return sorted(set(re.findall(r"`((?:\w+::)+\w+)`", m.group(1))))


def check_names(src, problems):
    names = walk_names(src)
    if not names:
        problems.append("docs/architecture.md: no section \"The walk of one batch\" naming `ns::Name` functions")
        return
    tree = Sources(src)
    # The check itself must tell a name that is not there from one that is.
    for wrong in ("hosting::NoSuchFunctionAnywhere", "function::Invoke", "rpc::Server::Listen",
                  "blurt::fdump", "hosting::internal::Invoke"):
        if tree.defined(wrong):
            problems.append("the name check accepts %s, which the sources do not define" % wrong)
    for right in ("hosting::Invoke", "rpc::Listener::Listen"):
        if not tree.defined(right):
            problems.append("the name check misses %s, which the sources define" % right)
    for n in names:
        if not tree.defined(n):
            problems.append("docs/architecture.md: the walk names `%s`, which no source declares there" % n)
    print("the walk names %d functions and types" % len(names))


# --- 2. links ------------------------------------------------------------

def outside_code(text):
    out, in_block = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            in_block = not in_block
            out.append("")
            continue
        out.append("" if in_block else re.sub(r"`[^`]*`", "", line))
    return "\n".join(out)


def anchors(text):
    """The anchors a Markdown renderer (GitHub's rules) gives the headings."""
    seen, out = {}, set()
    in_block = False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            in_block = not in_block
            continue
        m = None if in_block else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else "%s-%d" % (slug, n))
    return out


def check_links(src, problems):
    for doc in documents(src):
        path = os.path.join(src, doc)
        text = read(path)
        for target in re.findall(r"\]\(([^)\s]+)\)", outside_code(text)):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address
            file_part, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(dest):
                problems.append("%s: link %s: no such file" % (doc, target))
                continue
            if anchor:
                if not dest.endswith(".md"):
                    problems.append("%s: link %s: an anchor into a file that is not Markdown" % (doc, target))
                elif anchor not in anchors(read(dest)):
                    problems.append("%s: link %s: no such heading in %s" % (doc, target, file_part or doc))


# --- 3. commands ---------------------------------------------------------

def sh_blocks(text):
    """(line number, commands, needs AWS) of every ```sh block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```sh":
            before = [l.strip() for l in lines[:i] if l.strip()]
            aws = bool(before) and before[-1] == AWS_MARK
            start, body = i + 1, []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i])
                i += 1
            yield start, join_commands(body), aws
        i += 1


def join_commands(lines):
    commands, current = [], ""
    for line in lines:
        line = re.sub(r"\s+#.*$", "", line.strip()) if not line.strip().startswith("#") else ""
        if not line and not current:
            continue
        current = (current + " " + line).strip()
        if current.endswith("\\"):
            current = current[:-1].rstrip()
        elif current.endswith(("|", "&&")):
            pass
        else:
            commands.append(re.sub(r"\s+", " ", current))
            current = ""
    if current:
        commands.append(current)
    return commands


RUN_HERE = re.compile(r"^(TZ=UTC )?\./build/release/(app/kinesis-dump|tools/kinesis-invoke|tools/kinesis-logs|tools/blurt-demo)\b")


def golden_for(src, command):
    m = re.search(r"examples/([\w-]+)\.json", command)
    if not m:
        return None
    golden = os.path.join(src, "tests/golden", m.group(1) + ".dump")
    return read(golden) if os.path.exists(golden) else None


def run_here(src, build, doc, command, problems):
    local = command.replace("./build/release/", build.rstrip("/") + "/")
    for exe in re.findall(re.escape(build.rstrip("/") + "/") + r"\S+", local):
        if not os.access(exe, os.X_OK):
            problems.append("%s: `%s`: %s is not built" % (doc, command, exe))
            return
    env = dict(os.environ, TZ="UTC")
    r = subprocess.run(["sh", "-c", local], cwd=src, env=env, capture_output=True, timeout=120)
    if r.returncode != 0:
        problems.append("%s: `%s` exited %d: %s" % (doc, command, r.returncode, r.stderr.decode(errors="replace")[-400:]))
        return
    golden = golden_for(src, command)
    out = r.stdout.decode(errors="replace")
    if golden is not None and not out.startswith(golden):
        problems.append("%s: `%s` does not print the golden dump of its event" % (doc, command))
    if "kinesis-invoke" in command and "kinesis-logs" not in command and not re.search(r"^result: ", out, re.M):
        problems.append("%s: `%s` prints no result line" % (doc, command))
    print("ran: %s" % command)


def check_bench(build, doc, command, problems):
    m = BENCH_RE.match(command)
    exe = os.path.join(build, "bench", m.group(1))
    if not os.access(exe, os.X_OK):
        problems.append("%s: `%s`: %s is not built" % (doc, command, exe))
        return
    if m.group(1) == "hosting_bench":
        print("present: %s" % command)
        return  # not a google-benchmark program; measuring takes minutes
    filt = re.search(r"--benchmark_filter=(\S+)", m.group(2))
    args = [exe, "--benchmark_list_tests"] + (["--benchmark_filter=" + filt.group(1)] if filt else [])
    r = subprocess.run(args, capture_output=True, timeout=60)
    if r.returncode != 0 or not r.stdout.strip():
        problems.append("%s: `%s`: the filter selects no benchmark" % (doc, command))
    else:
        print("listed: %s" % command)


def check_quick_start(src, problems):
    """scripts/fresh-check runs the first two ```sh blocks of the README's
    Quick start section, each one line, and wants no other."""
    m = re.search(r"^## Quick start[^\n]*\n(.*?)(?=^## |\Z)", read(os.path.join(src, "README.md")), re.S | re.M)
    if m is None:
        problems.append("README.md: no \"## Quick start\" section")
        return
    blocks = re.findall(r"^```sh\n(.*?)^```$", m.group(1), re.S | re.M)
    lines = [[l for l in b.split("\n") if l.strip()] for b in blocks]
    if len(blocks) != 2 or any(len(l) != 1 for l in lines):
        problems.append("README.md: the Quick start section must hold exactly two ```sh blocks of one line "
                        "each (scripts/fresh-check runs them), not %s" % [len(l) for l in lines])


def check_commands(src, build, bench, problems):
    for doc in documents(src):
        for line, commands, aws in sh_blocks(read(os.path.join(src, doc))):
            if aws:
                print("needs an AWS account: %s:%d" % (doc, line))
                continue
            for command in commands:
                if RUN_HERE.match(command):
                    run_here(src, build, doc, command, problems)
                elif BENCH_RE.match(command):
                    if bench:
                        check_bench(build, doc, command, problems)
                    else:
                        print("not checked (no benchmarks in this build): %s" % command)
                else:
                    how = next((h for p, h in COVERED if re.match(p, command)), None)
                    if how is None:
                        problems.append("%s:%d: `%s` is run by no test: run it here, name what runs it, "
                                        "or mark its block \"%s\"" % (doc, line, command, AWS_MARK))
                        continue
                    script = re.search(r"\b(bench/\w+\.sh|scripts/[\w-]+)\b", command)
                    if script and not os.path.exists(os.path.join(src, script.group(1))):
                        problems.append("%s: `%s`: %s does not exist" % (doc, command, script.group(1)))
                    print("covered (%s): %s" % (how, command))


def main():
    args = sys.argv[1:]
    bench = "--no-bench" not in args
    args = [a for a in args if a != "--no-bench"]
    if len(args) != 2:
        sys.exit("usage: docs_test.py [--no-bench] SOURCE_DIR BUILD_DIR")
    src, build = os.path.abspath(args[0]), os.path.abspath(args[1])
    problems = []
    check_names(src, problems)
    check_links(src, problems)
    check_quick_start(src, problems)
    check_commands(src, build, bench, problems)
    for p in problems:
        print("PROBLEM: " + p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
