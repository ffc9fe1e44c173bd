#!/usr/bin/env python3
"""Extraction as users meet it: the abunzip driver (TAbUnZipper) against
`unzip -o -qq`, `7zz x -mmt1` and `bsdtar -xf`, each a whole process.

Inputs are made at run time from this machine's own files: a tree of its
documentation, headers and shared libraries (text, binaries, many folders),
archived by `zip -6`, by `7zz -mx=9 -mm=Deflate` and stored (`zip -0`); 2,000 and
20,000 files in one folder; 65,535 tiny files (a line each) in one folder, the
most entries an archive holds without Zip64; 2,000 small files in 20 folders.
Everything is written on the disk a user extracts to: by default below the
current folder (not a memory file system), whose file system is printed. Names that differ
from another name of their folder only in case are left out: the drive map
treats them as one file by design.

Each round runs every tool once, in turn and in a shuffled order, into an
empty folder; round 0 only warms the caches. After each run the tool's output
tree is compared with the tree that was archived (`diff -r`), so a tool that does
less cannot win. Per archive the speed ratios (peer's time / our time: above 1
means faster than the peer) are printed as min, median and max over the rounds,
with the number of rounds and our median time and peak memory.

What is timed is the tool's own process and nothing else: the wall time from
os.posix_spawn of the tool itself (output to /dev/null, errors to a file opened
beforehand) until os.wait4 has reaped it. Making the output folder, comparing
the trees and everything else between runs is outside the timed span; so is
the peak memory, which is taken in one separate, untimed run per tool and
archive through GNU time (`/usr/bin/time -f %M`): a child of this interpreter
would carry the interpreter's own memory into its peak across exec, and GNU
time's own start would add the same few milliseconds to every tool's time,
pressing every ratio toward 1. An archive whose runs are short gets more rounds
than --rounds asks for: enough that the fastest tool runs for about
--min-seconds in all (at most --max-rounds), so that its median holds still.

Usage: bench_extract.py ABUNZIP [--work DIR (default: the current folder)] [--rounds N] [--min-seconds S] [--max-rounds N]
                        [--tree-mb MB] [--only NAME,...]
"""

import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def peers(archive, out):
    return {
        "unzip": ["unzip", "-o", "-qq", archive, "-d", out],
        "7zz": ["7zz", "x", "-mmt1", "-y", "-bso0", "-bsp0", "-o" + out, archive],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", out],
    }


def copy_real_tree(dest, budget):
    """Copies regular files of the machine's doc, include and library folders
    into dest until budget bytes; returns (files, bytes)."""
    sources = [("doc", "/usr/share/doc"), ("include", "/usr/include"), ("lib", "/usr/lib/x86_64-linux-gnu")]
    total = files = 0
    seen = {}  # lower-case relative path -> as spelled
    share = budget // 2 if len(sources) > 1 else budget
    for label, root in sources:
        if not os.path.isdir(root):
            continue
        limit = total + (share if label != "lib" else budget - total)
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            rel_dir = os.path.join(label, os.path.relpath(dirpath, root))
            rel_dir = os.path.normpath(rel_dir)
            if label == "lib":
                dirnames[:] = []  # the libraries of the folder itself, not its sub-folders
                filenames = [f for f in filenames if ".so" in f]
            for name in sorted(filenames):
                src = os.path.join(dirpath, name)
                rel = os.path.join(rel_dir, name)
                if any(c in rel for c in "\\:") or not os.path.isfile(src) or os.path.islink(src):
                    continue
                if not all(seen.setdefault(p.lower(), p) == p for p in prefixes(rel)):
                    continue  # differs only in case from a name already taken
                size = os.path.getsize(src)
                if total + size > limit:
                    continue
                try:
                    os.makedirs(os.path.join(dest, rel_dir), exist_ok=True)
                    shutil.copyfile(src, os.path.join(dest, rel))
                except OSError:
                    continue
                total += size
                files += 1
            if total >= limit:
                break
    return files, total


def prefixes(rel):
    parts = rel.split(os.sep)
    return [os.sep.join(parts[: i + 1]) for i in range(len(parts))]


def small_files(tree, count, max_size=16384):
    """Up to count small regular files of the real tree, as bytes, in the same
    order on every file system."""
    out = []
    for dirpath, dirnames, filenames in os.walk(tree):
        dirnames.sort()
        for name in sorted(filenames):
            p = os.path.join(dirpath, name)
            if os.path.getsize(p) <= max_size:
                with open(p, "rb") as f:
                    out.append(f.read())
                if len(out) == count:
                    return out
    while out and len(out) < count:
        out.append(out[len(out) % len(out)])
    return out


def tiny_files(count):
    """count tiny files' contents: one line each, of a few dozen bytes."""
    return [b"tiny file %05d of %d, a line of its own\n" % (i, count) for i in range(count)]


def file_system(path):
    r = subprocess.run(["stat", "-f", "-c", "%T", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.stdout.decode().strip() or "unknown"


def write_flat(dest, contents, folders):
    for i, data in enumerate(contents):
        d = os.path.join(dest, "d%02d" % (i % folders)) if folders > 1 else dest
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
            f.write(data)


def zip_tree(tree, archive, level):
    subprocess.run(["zip", "-q", "-r", "-%d" % level, archive, "."], cwd=tree, check=True)


def sevenzip_tree(tree, archive):
    subprocess.run(["7zz", "a", "-tzip", "-mx=9", "-mm=Deflate", "-bso0", "-bsp0", archive, "."], cwd=tree, check=True)


def run_timed(cmd, err_file):
    """Wall seconds of one whole process, from its spawn to its reaping, and its
    exit status and error output. Only the tool runs in the timed span: no
    shell, no GNU time, no pipe to drain; its output goes to /dev/null and its
    errors to a file that is opened before and read after."""
    exe = shutil.which(cmd[0])
    with open(os.devnull, "wb") as null, open(err_file, "wb") as err:
        actions = [(os.POSIX_SPAWN_DUP2, null.fileno(), 0), (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, err.fileno(), 2)]
        t0 = time.perf_counter()
        pid = os.posix_spawn(exe, cmd, os.environ, file_actions=actions)
        _, status, _ = os.wait4(pid, 0)
        seconds = time.perf_counter() - t0
    with open(err_file, "rb") as f:
        message = f.read().decode(errors="replace")
    return seconds, os.waitstatus_to_exitcode(status), message


def run_peak(cmd, peak_file):
    """Peak resident KiB of one whole process, as GNU time reports it: its own
    small process starts the tool, so the peak is the tool's alone. Not timed."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return peak, proc.returncode, proc.stderr.decode(errors="replace")


def same_tree(reference, out):
    r = subprocess.run(["diff", "-r", "-q", reference, out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.returncode == 0, r.stdout.decode(errors="replace")[:600]


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def bench_archive(name, archive, reference, ours, work, rounds, min_seconds, max_rounds):
    out = os.path.join(work, "out")
    tools = ["ours", "unzip", "7zz", "bsdtar"]
    times = {t: [] for t in tools}
    peaks = {}
    order = list(tools)
    rng = random.Random(20)

    def command(tool):
        return [ours, archive, out] if tool == "ours" else peers(archive, out)[tool]

    def check(tool, code, err):
        ok, diff = same_tree(reference, out)
        if code != 0 or not ok:
            print("  %s on %s: exit %d, output %s\n%s%s" % (tool, name, code, "same" if ok else "differs", err, diff))
            sys.exit(1)

    # Peak memory: one untimed run of each tool through GNU time.
    for tool in tools:
        fresh(out)
        peaks[tool], code, err = run_peak(command(tool), os.path.join(work, "peak"))
        check(tool, code, err)
    r = 0
    while r <= rounds:  # round 0 warms the caches and is not counted
        rng.shuffle(order)
        warm = {}
        for tool in order:
            fresh(out)
            seconds, code, err = run_timed(command(tool), os.path.join(work, "err"))
            check(tool, code, err)
            if r > 0:
                times[tool].append(seconds)
            else:
                warm[tool] = seconds
        if r == 0:
            # Short runs get more rounds: the fastest tool runs about min_seconds in all.
            rounds = min(max(rounds, math.ceil(min_seconds / max(min(warm.values()), 1e-6))), max(rounds, max_rounds))
        r += 1
    shutil.rmtree(out, ignore_errors=True)
    ratios = {t: [p / o for p, o in zip(times[t], times["ours"])] for t in tools[1:]}
    line = "%-58s %3d rounds, ours %7.3f s %6d KiB" % (name, rounds, statistics.median(times["ours"]), peaks["ours"])
    for t in tools[1:]:
        q = ratios[t]
        line += " | %-6s %5.2f %5.2f %5.2f" % (t, min(q), statistics.median(q), max(q))
    print(line, flush=True)
    return {t: statistics.median(v) for t, v in times.items()}, peaks["ours"], {t: statistics.median(q) for t, q in ratios.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("abunzip")
    ap.add_argument("--work", default=".", help="folder to work in, on the disk a user extracts to (default: .)")
    ap.add_argument("--rounds", type=int, default=5, help="counted rounds at least (default 5)")
    ap.add_argument("--min-seconds", type=float, default=1.5,
                    help="more rounds for short runs: the fastest tool runs about this long in all (default 1.5)")
    ap.add_argument("--max-rounds", type=int, default=100, help="at most this many rounds for short runs (default 100)")
    ap.add_argument("--tree-mb", type=int, default=300)
    ap.add_argument("--only", default="", help="comma-separated archive names (flat2k, flat20k, flat65k, folders, zip6, 7zz, stored)")
    args = ap.parse_args()
    ours = os.path.abspath(args.abunzip)
    work = os.path.join(os.path.abspath(args.work), "bench-extract-%d" % os.getpid())
    only = set(filter(None, args.only.split(",")))
    wanted = lambda key: not only or key in only
    os.makedirs(work)
    try:
        results = {}
        print("speed ratios: peer's time / ours (above 1: ours is faster), min median max of at least %d interleaved rounds"
              % args.rounds)
        print("working in %s (%s file system)" % (work, file_system(work)))
        cases = []
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        files, size = copy_real_tree(tree, args.tree_mb << 20)
        # The 2,000 files are every tenth of the 20,000: files of the same sizes,
        # so that the two one-folder archives differ in their number of entries.
        smalls = small_files(tree, 20000)
        for key, count, folders in (("flat2k", 2000, 1), ("flat20k", 20000, 1), ("folders", 2000, 20)):
            if wanted(key):
                d = os.path.join(work, key)
                write_flat(d, smalls if count == len(smalls) else smalls[:: max(1, len(smalls) // count)][:count], folders)
                cases.append((key, "%d files in %s" % (count, "one folder" if folders == 1 else "%d folders" % folders), d, 6))
        if wanted("flat65k"):
            d = os.path.join(work, "flat65k")
            write_flat(d, tiny_files(65535), 1)
            cases.append(("flat65k", "65535 tiny files in one folder", d, 6))
        label = "tree of %d files, %d MB" % (files, size >> 20)
        for key, how in (("zip6", "zip -6"), ("7zz", "7zz -mx=9 -mm=Deflate"), ("stored", "zip -0")):
            if wanted(key):
                cases.append((key, "%s, %s" % (label, how), tree, key))
        for key, title, src, how in cases:
            archive = os.path.join(work, key + ".zip")
            if how == "7zz":
                sevenzip_tree(src, archive)
            else:
                zip_tree(src, archive, 0 if how == "stored" else 6)
            title += ", %d MB archive" % (os.path.getsize(archive) >> 20)
            results[key] = bench_archive(title, archive, src, ours, work, args.rounds, args.min_seconds, args.max_rounds)
            os.remove(archive)
        print("goals: at least 1.5 against unzip, 1.2 against 7zz and bsdtar on each archive", flush=True)
        if "flat2k" in results and "flat20k" in results:
            (t2, m2, _), (t20, m20, _) = results["flat2k"], results["flat20k"]
            print("20,000 files in one folder take %.1fx the time of 2,000 (goal: at most 12x; %s); peak memory %d KiB and %d KiB"
                  % (t20["ours"] / t2["ours"], ", ".join("%s %.1fx" % (t, t20[t] / t2[t]) for t in t2 if t != "ours"), m20, m2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
