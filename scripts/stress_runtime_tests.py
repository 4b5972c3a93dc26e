#!/usr/bin/env python3
"""Runs the runtime library's Ruby tests (tests/runtime/*_tests.rb) many times
to catch crashes that show up only now and then.

Usage: python3 scripts/stress_runtime_tests.py [path/to/moonforge] [--runs 200]
                                             [--files keyboard,mouse] [--jobs 2]

Each run copies every selected test file into one temporary game (the
tests/fixtures/test_runner fixture, as tests/e2e/test_runtime_library.py
does) and runs `moonforge game --test tests/runtime/<file>` once per file,
with the dummy SDL drivers. A run fails when the engine exits with a status
other than 0, dies from a signal, or prints no summary; the first lines of
its output and any sanitizer report are kept in the report. Point it at an
AddressSanitizer build (cmake -DMOONFORGE_SANITIZE=address,undefined, target
moonforge) to run the same files under the sanitizers.

Prints one line per failure and a summary: runs, failures by file and exit
status, and the seconds per run.
"""

import argparse
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FIXTURE = os.path.join(REPO, "tests", "fixtures", "test_runner")
TIMEOUT = 180.0


def prepare(binary, files):
    root = os.path.realpath(tempfile.mkdtemp(prefix="mf-stress-"))
    engine = os.path.join(root, "engine")
    os.makedirs(engine)
    shutil.copy2(binary, os.path.join(engine, "moonforge"))
    font = os.path.join(os.path.dirname(binary), "font.ttf")
    if os.path.exists(font):
        shutil.copy2(font, os.path.join(engine, "font.ttf"))
    game = os.path.join(engine, "game")
    shutil.copytree(FIXTURE, game)
    os.makedirs(os.path.join(game, "tests", "runtime"))
    for path in files:
        shutil.copy2(path, os.path.join(game, "tests", "runtime", os.path.basename(path)))
    shutil.copytree(os.path.join(REPO, "tests", "runtime", "support"), os.path.join(game, "tests", "runtime", "support"))
    return root


def run_once(root, name):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "xdg"),
               ASAN_OPTIONS="abort_on_error=0:detect_leaks=0")
    env.pop("DISPLAY", None)
    started = time.monotonic()
    try:
        proc = subprocess.run(["./moonforge", "game", "--test", "tests/runtime/" + name],
                              cwd=os.path.join(root, "engine"), env=env, capture_output=True,
                              text=True, errors="replace", timeout=TIMEOUT)
        status, out, err = proc.returncode, proc.stdout, proc.stderr
    except subprocess.TimeoutExpired as e:
        status, out, err = "timeout", e.stdout or "", e.stderr or ""
        if isinstance(out, bytes):
            out = out.decode("utf-8", "replace")
        if isinstance(err, bytes):
            err = err.decode("utf-8", "replace")
    ok = status == 0 and "** Summary" in out and "0 test(s) failed." in out
    return ok, status, out, err, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default=os.path.join(REPO, "build", "moonforge"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--files", default="", help="comma-separated test file stems (default: all)")
    parser.add_argument("--jobs", type=int, default=1)
    opts = parser.parse_args()

    files = sorted(glob.glob(os.path.join(REPO, "tests", "runtime", "*_tests.rb")))
    if opts.files:
        wanted = {"%s_tests.rb" % s.strip() for s in opts.files.split(",") if s.strip()}
        files = [f for f in files if os.path.basename(f) in wanted]
    if not files:
        sys.exit("no runtime test files selected")
    if not os.path.isfile(opts.binary):
        sys.exit("no executable at %s" % opts.binary)

    roots = [prepare(os.path.abspath(opts.binary), files) for _ in range(max(1, opts.jobs))]
    failures = {}
    seconds = []
    done = 0
    started = time.monotonic()

    def one_run(slot):
        results = []
        for path in files:
            results.append((os.path.basename(path),) + run_once(roots[slot], os.path.basename(path)))
        return results

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(roots)) as pool:
            pending = set()
            next_run = 0
            while next_run < opts.runs or pending:
                while next_run < opts.runs and len(pending) < len(roots):
                    pending.add(pool.submit(one_run, next_run % len(roots)))
                    next_run += 1
                finished, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in finished:
                    done += 1
                    run_seconds = 0.0
                    for name, ok, status, out, err, took in future.result():
                        run_seconds += took
                        if ok:
                            continue
                        key = (name, status)
                        failures[key] = failures.get(key, 0) + 1
                        print("run %d: %s failed (exit status %s)" % (done, name, status))
                        report = [l for l in err.splitlines() if "Sanitizer" in l or "ERROR" in l or "#" in l]
                        for line in (report or out.splitlines()[-15:])[:40]:
                            print("    " + line)
                    seconds.append(run_seconds)
                    if done % 10 == 0:
                        print("%d of %d runs done, %d failed file runs so far" % (done, opts.runs, sum(failures.values())),
                              flush=True)
    finally:
        for root in roots:
            shutil.rmtree(root, ignore_errors=True)

    print("== %d runs of %d test file(s) with %s in %.0f s" % (done, len(files), opts.binary,
                                                               time.monotonic() - started))
    if seconds:
        print("seconds per run: median %.1f, max %.1f" % (sorted(seconds)[len(seconds) // 2], max(seconds)))
    if failures:
        for (name, status), count in sorted(failures.items(), key=lambda kv: str(kv[0])):
            print("FAILED %s: %d time(s), exit status %s" % (name, count, status))
        sys.exit(1)
    print("no failures")


if __name__ == "__main__":
    main()
