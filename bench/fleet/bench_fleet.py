#!/usr/bin/python3
"""bench_fleet: corax-fleet sync of 16 simulated loggers through one relay
20 ms away (each way, the relay's --delay-ms), with 1, 2, 4 and 8 local jobs.

Figures: loggers per minute and bytes per second for each number of jobs
(wall time of the whole corax-fleet run); baseline: the rate of one logger
synced alone in the same run (its own time, the better of two loggers). A sync is
mostly waiting for round trips (each 4096-byte block is one), so N jobs
should come close to N times the single-logger rate until the machine's
CPU (coraxctl, the simulators and the relay all run here) or the relay
becomes the limit.

    bench_fleet [--loggers 16] [--recording-size BYTES] [--delay-ms 20] [--jobs 1,2,4,8]
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path("@PROJECT_BINARY_DIR@")
SOURCE = Path("@PROJECT_SOURCE_DIR@")


def wait_for(path, text, process, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        content = path.read_text(errors="replace") if path.exists() else ""
        if text in content:
            return content
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("no %r in %s" % (text, path))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def sync(address, names, jobs, out):
    began = time.monotonic()
    cpu = children_cpu()
    run = subprocess.run([sys.executable, str(BUILD / "python" / "corax-fleet"), "sync", "--relay", address,
                          "--out", str(out), "--loggers", ",".join(names), "--jobs", str(jobs), "--json"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - began
    cpu = children_cpu() - cpu
    if run.returncode != 0:
        raise RuntimeError("corax-fleet sync failed (%d): %s %s" % (run.returncode, run.stderr.decode(),
                                                                    run.stdout.decode()))
    result = json.loads(run.stdout)
    return seconds, result["total"]["bytes"], result["loggers"], cpu


def main():
    sys.stdout.reconfigure(line_buffering=True)
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--loggers", type=int, default=16)
    p.add_argument("--recording-size", type=int, default=256 * 1024)
    p.add_argument("--delay-ms", type=int, default=20)
    p.add_argument("--jobs", default="1,2,4,8")
    args = p.parse_args()
    work = Path(tempfile.mkdtemp(prefix="bench-fleet-"))
    processes = []
    try:
        card = work / "card.img"
        subprocess.run([str(SOURCE / "scripts/make-sample-card"), str(card), "--recording-size",
                        str(args.recording_size), "--size-mb", "48"], check=True, stdout=subprocess.DEVNULL)
        relay_out = work / "relay.out"
        relay = subprocess.Popen([str(BUILD / "sim/relay/livespool-relay"), "--bind", "127.0.0.1", "--port", "0",
                                  "--delay-ms", str(args.delay_ms)], stdout=open(relay_out, "w"),
                                 stderr=subprocess.STDOUT)
        processes.append(relay)
        port = wait_for(relay_out, "listening on", relay).split("listening on ")[1].split()[0].rsplit(":", 1)[1]
        address = "127.0.0.1:" + port
        names = ["BENCH-%02d" % i for i in range(1, args.loggers + 1)]
        for name in names:
            image = work / (name + ".img")
            shutil.copyfile(card, image)
            log = work / (name + ".out")
            sim = subprocess.Popen([str(BUILD / "sim/logger/corax-sim"), "--relay", address, "--name", name,
                                    "--card", str(image), "--retry-pause", "50"], stdout=open(log, "w"),
                                   stderr=subprocess.STDOUT)
            processes.append(sim)
            wait_for(log, "registered", sim)

        print("%d simulated loggers with a %d-byte recording each, relay %d ms away each way"
              % (args.loggers, args.recording_size, args.delay_ms))
        print("machine: %d CPUs, load average %.1f at the start (a shared, busy machine moves every figure)"
              % (os.cpu_count() or 1, os.getloadavg()[0]))
        # Baseline: one logger synced alone (the time corax-fleet gives for
        # that logger: its coraxctl processes only), the best of two loggers.
        singles = []
        for name in names[:2]:
            _, _, loggers, _ = sync(address, [name], 1, work / ("single-" + name))
            singles.append((loggers[0]["seconds"], loggers[0]["bytes"]))
        single_seconds, single_bytes = min(singles)
        single_rate = 60.0 / single_seconds
        print("single logger alone: %.2f s, %.1f loggers/min, %.0f bytes/s"
              % (single_seconds, single_rate, single_bytes / single_seconds))
        summary = []
        for jobs in [int(j) for j in args.jobs.split(",")]:
            seconds, synced, _, cpu = sync(address, names, jobs, work / ("jobs-%d" % jobs))
            rate = len(names) * 60.0 / seconds
            ratio = rate / single_rate
            print("%d jobs: %d loggers in %.2f s: %.1f loggers/min, %.0f bytes/s; CPU of corax-fleet and its coraxctl "
                  "processes %.2f s (%.3f s per logger)" % (jobs, len(names), seconds, rate, synced / seconds, cpu,
                                                          cpu / len(names)))
            print("ratio jobs%d/single: %.2f (ideal %d)" % (jobs, ratio, jobs))
            met = "yes" if ratio >= 0.8 * jobs else "no"
            summary.append("summary\tbench_fleet %d jobs\t%.1f loggers/min, %.0f B/s\tsingle %.1f loggers/min\t%.3f\t"
                           ">= %.1f (0.8 x jobs)\t%s" % (jobs, rate, synced / seconds, single_rate, ratio,
                                                         0.8 * jobs, met))
        print("\n".join(summary))
        return 0
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
