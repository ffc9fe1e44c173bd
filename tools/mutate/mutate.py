#!/usr/bin/env python3
"""Takes each guard of a list out in turn and tells which no test stops.

For each entry of the list (tools/mutate/guards.txt unless another is given):
replaces its `find` text, which must stand once in its file (or, with `after`,
its first place after the one place of that text), by its `replace` text, rebuilds the one test executable named, runs it, and puts the file back.
An entry is "stopped" when the tests fail (or hang past the time limit), "NOT
STOPPED" when they pass with the guard out, and "stale" when its text is not in
the file once or the change does not build: the list wants mending then.

Run by hand from a configured build folder; it counts no tests and is not part
of CI. The files are restored on every way out, Ctrl-C included; the test
executables are rebuilt from the restored sources at the end.

Usage: tools/mutate/mutate.py [--build build] [--list FILE] [--only WORD] [--seconds N]
Exit status: 0 when every guard is stopped, 1 otherwise.
"""
import argparse
import os
import resource
import signal
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MEMORY_LIMIT = 4 << 30  # address space of one test run


def read_list(path):
    """Entries of `key: value` lines, an entry per blank-line-separated block;
    lines starting with # are comments. `guard:` or `text:` names the entry."""
    entries, current = [], {}
    for raw in path.read_text().splitlines() + [""]:
        line = raw.rstrip("\n")
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                entries.append(current)
                current = {}
            continue
        key, sep, value = line.partition(":")
        if not sep or key not in ("guard", "text", "file", "target", "filter", "after", "find", "replace"):
            sys.exit(f"{path}: cannot read line: {line}")
        value = value[1:] if value.startswith(" ") else value
        if key in ("guard", "text"):
            current["kind"], current["name"] = key, value
        else:
            current[key] = value
    for e in entries:
        missing = [k for k in ("name", "file", "target", "find") if k not in e]
        if missing:
            sys.exit(f"{path}: entry {e.get('name', '?')} lacks {', '.join(missing)}")
        e.setdefault("replace", "")
    return entries


def executable(build, target):
    for p in build.rglob(target):
        if p.is_file() and os.access(p, os.X_OK):
            return p
    return None


def build_target(build, target):
    r = subprocess.run(["cmake", "--build", str(build), "--target", target, "-j3"], capture_output=True, text=True)
    return r.returncode == 0, r.stdout + r.stderr


def run_tests(exe, flt, seconds):
    args = [str(exe), "--gtest_brief=1"]
    if flt:
        args.append("--gtest_filter=" + flt)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def limit_memory():  # a mutant that writes without end stops at this, not at the machine's memory
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))

    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd=exe.parent,
                         start_new_session=True, preexec_fn=limit_memory)
    try:
        out, _ = p.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the run and whatever it started
        p.communicate()
        return False, "hung past the time limit"
    failed = [l for l in out.splitlines() if l.startswith("[  FAILED  ]")]
    return p.returncode == 0, failed[0].split(", where ")[0] if failed else f"exit status {p.returncode}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--list", default=str(ROOT / "tools/mutate/guards.txt"))
    ap.add_argument("--only", help="only the entries whose name or file holds this word")
    ap.add_argument("--seconds", type=int, default=180, help="time limit of one test run")
    opts = ap.parse_args()
    build = Path(opts.build).resolve()
    entries = read_list(Path(opts.list))
    if opts.only:
        entries = [e for e in entries if opts.only in e["name"] or opts.only in e["file"]]

    originals = {}  # file -> its text, while a mutant stands there

    def restore(*_):
        for f, text in originals.items():
            f.write_text(text)
        originals.clear()

    def interrupted(signum, _frame):
        restore()
        sys.exit(128 + signum)

    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)

    def place(e, text):
        """Where the entry's find text stands, or an error: the one place in the
        file, or with `after`, the first place after the one place of that text."""
        start = 0
        if "after" in e:
            if text.count(e["after"]) != 1:
                return None, f"after-text found {text.count(e['after'])} times in {e['file']}"
            start = text.index(e["after"]) + len(e["after"])
            at = text.find(e["find"], start)
            return (at, None) if at >= 0 else (None, f"not found after its after-text in {e['file']}")
        if text.count(e["find"]) != 1:
            return None, f"found {text.count(e['find'])} times in {e['file']}"
        return text.index(e["find"]), None

    def try_entry(e):
        f = ROOT / e["file"]
        text = f.read_text()
        at, error = place(e, text)
        if error:
            return "stale", error
        originals[f] = text
        f.write_text(text[:at] + e["replace"] + text[at + len(e["find"]):])
        try:
            built, log = build_target(build, e["target"])
            exe = executable(build, e["target"]) if built else None
            if not built or exe is None:
                errors = [l for l in log.splitlines() if "error" in l] or log.strip().splitlines()
                return "stale", "does not build" + (": " + errors[0].strip() if errors else "")
            passed, why = run_tests(exe, e.get("filter"), opts.seconds)
            return ("NOT STOPPED", "") if passed else ("stopped", why)
        finally:
            restore()

    results = []
    targets = sorted({e["target"] for e in entries})
    try:
        for e in entries:
            label = f"{e['kind']} {e['name']}"
            status, detail = try_entry(e)
            results.append((label, status, detail))
            print(f"{status:12} {label}  {detail}", flush=True)
    finally:
        restore()
        for t in targets:  # the executables as the sources are
            build_target(build, t)

    print()
    for status in ("NOT STOPPED", "stale"):
        named = [r for r in results if r[1] == status]
        print(f"{status}: {len(named)}" + "".join(f"\n  {r[0]}  {r[2]}" for r in named))
    print(f"stopped: {sum(r[1] == 'stopped' for r in results)} of {len(results)}")
    return 0 if all(r[1] == "stopped" for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
