"""corax-fleet sync on Celery: a real redis-server and two real workers on
loopback; a worker process killed in the middle of a logger's task."""

import importlib.util
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

from fleet_peers import FLEET, assert_same_tree
from processes import Background, plain_env, wait_for_line

MISSING = [what for what, present in (
    ("redis-server", shutil.which("redis-server")),
    ("python3-celery", importlib.util.find_spec("celery")),
    ("python3-redis", importlib.util.find_spec("redis"))) if not present]
pytestmark = pytest.mark.skipif(bool(MISSING), reason="needs %s (scripts/packages.txt)" % ", ".join(MISSING))

RECORDING = "LOGS/2026-03-14 Trip to the coast.ovd"
PART = "LOGS/.2026-03-14 Trip to the coast.ovd.corax-part"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def broker(tmp_path_factory):
    folder = tmp_path_factory.mktemp("celery")
    for _ in range(5):
        port = free_port()
        redis = Background(["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                            "--appendonly", "no", "--dir", str(folder)], folder / "redis.out")
        try:
            wait_for_line(folder / "redis.out", "Ready to accept connections", redis.process, limit=20)
            break
        except RuntimeError:
            redis.stop()
    else:
        pytest.fail("redis-server did not start")
    url = "redis://127.0.0.1:%d/0" % port
    # A logger stays locked only briefly after its worker died.
    env = plain_env(CORAX_FLEET_LOCK_TTL="3", CORAX_FLEET_LOCKED_RETRY="1")
    workers = [Background([sys.executable, str(FLEET), "worker", "--broker", url, "--concurrency", "1", "--name",
                           name, "--loglevel", "INFO"], folder / (name + ".out"), env=env)
               for name in ("w1", "w2")]
    for worker, name in zip(workers, ("w1", "w2")):
        wait_for_line(folder / (name + ".out"), r"ready\.", worker.process, limit=60)
    yield {"url": url, "workers": workers}
    for worker in workers:
        worker.stop()
    redis.stop()


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def test_celery_sync_gives_the_same_trees(fleet, broker, tmp_path):
    names = ["CORAX-A", "CORAX-B", "CORAX-CUT"]
    run = fleet.fleet("sync", "--broker", broker["url"], "--relay", fleet.address, "--out", str(tmp_path),
                      "--loggers", ",".join(names), "--backoff", "0.2", "--json")
    assert run.returncode == 0, run.stderr.decode() + run.stdout.decode()
    result = {r["logger"]: r for r in json.loads(run.stdout)["loggers"]}
    for name in names:
        assert result[name]["exitCode"] == 0, result[name]
        assert result[name]["worker"]
        assert_same_tree(tmp_path / name, fleet.oracle(name))
    # The run's marker file is gone again.
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".corax-fleet-run-")]


def test_a_worker_killed_mid_task_the_task_runs_again(fleet, broker, tmp_path):
    sync = subprocess.Popen([sys.executable, str(FLEET), "sync", "--broker", broker["url"], "--relay", fleet.address,
                             "--out", str(tmp_path), "--loggers", "CORAX-SLOW", "--json"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=plain_env())
    part = tmp_path / "CORAX-SLOW" / PART
    deadline = time.monotonic() + 120
    while not (part.exists() and part.stat().st_size >= 16384):
        assert time.monotonic() < deadline and sync.poll() is None, sync.communicate()
        time.sleep(0.01)
    # The pool process whose coraxctl is downloading: killed as an
    # out-of-memory kill or a crash would.
    pool = [child for worker in broker["workers"] for child in children(worker.process.pid)
            if any(command_name(c) == "coraxctl" for c in children(child))]
    assert len(pool) == 1
    os.kill(pool[0], signal.SIGKILL)
    out, err = sync.communicate(timeout=240)
    assert sync.returncode == 0, err.decode() + out.decode()
    assert_same_tree(tmp_path / "CORAX-SLOW", fleet.oracle("CORAX-SLOW"))
    logs = "".join(w.log.read_text(errors="replace") for w in broker["workers"])
    assert "signal 9" in logs


def syncs_of(folder):
    """The coraxctl processes syncing into `folder`. A task cloned from one
    of them (LeakSanitizer's tracer at exit shares its memory, so its argv
    reads the same) is not another sync."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
                with open("/proc/%s/stat" % entry, "rb") as f:
                    # pid (comm) state ppid ...: comm may hold spaces.
                    parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            if b"sync" in argv and str(folder).encode() in argv:
                found[int(entry)] = parent
    return [pid for pid, parent in found.items() if parent not in found]


def test_one_logger_is_never_synced_by_two_workers_at_once(fleet, broker, tmp_path):
    argv = [sys.executable, str(FLEET), "sync", "--broker", broker["url"], "--relay", fleet.address, "--out",
            str(tmp_path), "--loggers", "CORAX-SLOW", "--json"]
    runs = [subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=plain_env())
            for _ in range(2)]
    most = 0
    while any(run.poll() is None for run in runs):
        most = max(most, len(syncs_of(tmp_path / "CORAX-SLOW")))
        time.sleep(0.005)
    for run in runs:
        out, err = run.communicate()
        assert run.returncode == 0, err.decode() + out.decode()
    assert most == 1
    assert_same_tree(tmp_path / "CORAX-SLOW", fleet.oracle("CORAX-SLOW"))


def test_out_must_be_a_folder_every_worker_reaches(fleet, broker, tmp_path):
    # A third worker in a mount namespace of its own, where the output
    # folder's path holds an empty file system: it does not see the folder
    # the client sees, so the sync refuses to start.
    if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("needs a mount namespace (unshare -m) to give one worker another folder at the same path")
    out = tmp_path / "out"
    out.mkdir()
    blind = Background(["unshare", "-m", "sh", "-c", 'mount -t tmpfs none "$1" && shift && exec "$@"', "sh", str(out),
                        sys.executable, str(FLEET), "worker", "--broker", broker["url"], "--concurrency", "1",
                        "--name", "w3"], tmp_path / "w3.out")
    try:
        wait_for_line(tmp_path / "w3.out", r"ready\.", blind.process, limit=60)
        run = fleet.fleet("sync", "--broker", broker["url"], "--relay", fleet.address, "--out", str(out),
                          "--loggers", "CORAX-A")
        assert run.returncode == 1
        assert b"every worker reaches" in run.stderr and b"w3@" in run.stderr, run.stderr
        assert os.listdir(out) == []
    finally:
        blind.stop()
