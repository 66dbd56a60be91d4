#!/usr/bin/env python3
"""Runs the GoogleTest programs of a build whole, every test of a program in one process and in
a shuffled order. CTest runs each test in a process of its own, so a test that leaves
process-wide state behind (a hook, a handler, an environment variable, a thread) passes there
and fails its neighbours here.

    scripts/whole-tests.py BUILD_DIR [LABEL_REGEX [PROGRAM_REGEX]]

LABEL_REGEX picks the programs by their CTest label as `ctest -L` does (default "unit");
PROGRAM_REGEX narrows them by file name. The shuffle seed is $QUORVIX_SHUFFLE_SEED when set,
else random; it is printed with every failure, so the order can be repeated. The programs run
side by side, $QUORVIX_WHOLE_JOBS at once (default: twice the cores this process may use, as
the tests mostly wait for timers and sockets), those whose tests took longest in the last ctest
run first (of the build, or of the build $QUORVIX_WHOLE_COSTS names); each gets the working
directory and environment CTest gives its tests, and at most $QUORVIX_WHOLE_TIMEOUT seconds
(default 900). $QUORVIX_WHOLE_FILTER, when set, is given to every program as its
--gtest_filter. The exit status is 1 when a program failed.
"""

import concurrent.futures
import json
import os
import random
import re
import shlex
import subprocess
import sys
import time


def last_costs(build):
    """Seconds each test took in the last ctest run of the build, by test name."""
    costs = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as f:
            for line in f:
                fields = line.split()
                if line.startswith("---"):
                    break
                if len(fields) == 3:
                    costs[fields[0]] = float(fields[2])
    except (OSError, ValueError):
        pass
    return costs


def programs(build, label):
    listing = subprocess.run(["ctest", "--show-only=json-v1", "-L", label], cwd=build,
                             check=True, capture_output=True, text=True).stdout
    costs = last_costs(os.environ.get("QUORVIX_WHOLE_COSTS") or build)
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command")
        # GoogleTest programs only: CTest knows each of their tests by a filter.
        if not command or not any(a.startswith("--gtest_filter=") for a in command[1:]):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        entry = found.setdefault(command[0], {"cwd": props.get("WORKING_DIRECTORY", build),
                                              "env": props.get("ENVIRONMENT", []),
                                              "locks": set(), "tests": 0, "cost": 0.0})
        entry["locks"].update(props.get("RESOURCE_LOCK", []))
        if props.get("RUN_SERIAL"):
            entry["locks"].add("RUN_SERIAL")
        entry["tests"] += 1
        entry["cost"] += costs.get(test["name"], 0.0)
    return found


def program_args(path, seed):
    args = [path, "--gtest_shuffle", "--gtest_random_seed=%d" % seed]
    if os.environ.get("QUORVIX_WHOLE_FILTER"):
        args.append("--gtest_filter=" + os.environ["QUORVIX_WHOLE_FILTER"])
    return args


def run(path, entry, seed, timeout):
    env = dict(os.environ)
    for assignment in entry["env"]:
        name, _, value = assignment.partition("=")
        env[name] = value
    start = time.monotonic()
    try:
        done = subprocess.run(program_args(path, seed), cwd=entry["cwd"], env=env,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        status, output = done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        status, output = "timeout", e.stdout or b""
    return status, output.decode("utf-8", "replace"), time.monotonic() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    label = sys.argv[2] if len(sys.argv) > 2 else "unit"
    pick = re.compile(sys.argv[3] if len(sys.argv) > 3 else "")
    seed = int(os.environ.get("QUORVIX_SHUFFLE_SEED") or random.randint(1, 99999))
    jobs = int(os.environ.get("QUORVIX_WHOLE_JOBS") or 2 * len(os.sched_getaffinity(0)))
    timeout = int(os.environ.get("QUORVIX_WHOLE_TIMEOUT") or 900)
    found = {p: e for p, e in programs(build, label).items()
             if pick.search(os.path.basename(p))}
    print("Whole programs (label %s): %d, shuffle seed %d" % (label, len(found), seed),
          flush=True)

    # Programs that hold a resource lock run alone, after the others.
    order = sorted(found, key=lambda p: (-found[p]["cost"], p))
    free = [p for p in order if not found[p]["locks"]]
    locked = [p for p in order if found[p]["locks"]]
    failed = []

    def report(path, result):
        status, output, seconds = result
        name = os.path.relpath(path, build)
        if status == 0:
            print("  ok     %6.1f s  %s (%d tests)" % (seconds, name, found[path]["tests"]),
                  flush=True)
            return
        failed.append(name)
        lines = output.splitlines()
        print("  FAILED %6.1f s  %s (status %s)" % (seconds, name, status))
        print("\n".join("    " + line for line in lines[-150:]))
        print("  repeat: (cd %s && %s)"
              % (found[path]["cwd"], shlex.join(program_args(path, seed))), flush=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
        futures = {pool.submit(run, p, found[p], seed, timeout): p for p in free}
        for future in concurrent.futures.as_completed(futures):
            report(futures[future], future.result())
    for path in locked:
        report(path, run(path, found[path], seed, timeout))

    if failed:
        print("Failed whole (seed %d): %s" % (seed, " ".join(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
