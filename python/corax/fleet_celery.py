"""corax-fleet on Celery workers, with redis as broker and result store.

One task per logger. Tasks are acknowledged late and given back to the
queue when the worker process running them dies (`acks_late`,
`reject_on_worker_lost`), so a lost worker means the logger is synced again
elsewhere; `coraxctl sd sync` makes that cheap (it continues partial files
and skips whole ones). A redis lock per logger, renewed while its task runs
and expiring soon after a worker vanished, makes sure that two workers never
sync one logger at once: a task that finds the lock taken is queued again.

The output folder must be the same folder on every worker (a shared file
system mounted at the same path): `sync_remote` writes a marker file into it
and asks each worker to find it (a remote-control command, answered even
while the worker is busy) before any task is queued, and each task looks
for it again before it writes anything.
"""

import os
import socket
import threading
import time
import uuid

from . import fleet

LOCK_PREFIX = "corax-fleet:logger:"
# How long a logger stays locked after its worker stopped renewing the lock.
LOCK_TTL = float(os.environ.get("CORAX_FLEET_LOCK_TTL", "30"))
# A task that found its logger locked is queued again after this long.
LOCKED_RETRY = float(os.environ.get("CORAX_FLEET_LOCKED_RETRY", "5"))
MARKER_PREFIX = ".corax-fleet-run-"


def make_app(broker):
    from celery import Celery

    app = Celery("corax_fleet", broker=broker, backend=broker)
    app.conf.update(
        task_acks_late=True,
        task_reject_on_worker_lost=True,
        # One task at a time per worker process: a prefetched task would
        # wait behind a long sync while another worker is idle.
        worker_prefetch_multiplier=1,
        task_serializer="json",
        result_serializer="json",
        accept_content=["json"],
        # A task whose worker vanished entirely (no process left to give it
        # back) is delivered again after this long; the lock keeps a slow
        # but living one from being run twice.
        broker_transport_options={"visibility_timeout": 3600},
        result_expires=7 * 24 * 3600,
        worker_hijack_root_logger=False,
    )

    @app.task(name="corax_fleet.sync_logger", bind=True, max_retries=None)
    def sync_logger(self, name, relay, out, marker, attempts, backoff, folder):
        host = self.request.hostname or socket.gethostname()
        if not os.path.isfile(os.path.join(out, marker)):
            return dict(_failed(name, "the output folder %s is not the one the client sees (no %s on %s)"
                                % (out, marker, host)), worker=host)
        client = _redis(app)
        lock = client.lock(LOCK_PREFIX + name, timeout=LOCK_TTL, thread_local=False)
        if not lock.acquire(blocking=False):
            raise self.retry(countdown=LOCKED_RETRY)
        stop = threading.Event()
        renewer = threading.Thread(target=_renew, args=(lock, stop), daemon=True)
        renewer.start()
        try:
            summary = fleet.sync_logger(name, relay, out, fleet.find_coraxctl(), attempts, backoff, folder)
        finally:
            stop.set()
            renewer.join()
            try:
                lock.release()
            except Exception:  # expired meanwhile: someone may hold it now
                pass
        summary["worker"] = host
        return summary

    app.corax_tasks = {"sync_logger": sync_logger}
    return app


def _register_check():
    """The output folder check as a remote-control command: answered by the
    worker's main process at once, also while every pool process is busy
    with a long sync."""
    from celery.worker.control import Panel, control_command

    if "corax_check_out" in Panel.data:
        return

    @control_command(args=[("out", str), ("marker", str)], signature="<out> <marker>")
    def corax_check_out(state, out, marker):
        try:
            with open(os.path.join(out, marker)) as f:
                seen = f.read().strip() == marker
            return {"ok": seen, "error": None if seen else "another folder at that path"}
        except OSError as error:
            return {"ok": False, "error": str(error)}


def _redis(app):
    import redis
    return redis.Redis.from_url(app.conf.broker_url)


def _renew(lock, stop):
    while not stop.wait(LOCK_TTL / 3):
        try:
            lock.reacquire()
        except Exception:
            return


def _failed(name, error):
    return {"logger": name, "files": 0, "skipped": 0, "bytes": 0, "seconds": 0.0, "attempts": 0, "failed": [],
            "error": error, "exitCode": fleet.EXIT_FAILED}


def run_worker(broker, concurrency, name, loglevel):
    _register_check()
    app = make_app(broker)
    argv = ["worker", "--loglevel", loglevel, "--concurrency", str(concurrency), "--pool", "prefork",
            "--without-gossip", "--without-mingle"]
    if name:
        argv += ["--hostname", name if "@" in name else name + "@%h"]
    app.worker_main(argv)
    return 0


def _workers(app, wait=10.0):
    """The node names of the workers that answer a ping."""
    deadline = time.monotonic() + wait
    while True:
        replies = app.control.inspect(timeout=1.0).ping() or {}
        if replies or time.monotonic() > deadline:
            return sorted(replies)
        time.sleep(0.5)


def sync_remote(broker, names, relay, out, attempts=5, backoff=0.5, folder=None):
    app = make_app(broker)
    try:
        workers = _workers(app)
    except Exception as error:
        raise fleet.FleetError("cannot reach the broker %s: %s" % (broker, error), fleet.EXIT_NO_CONNECTION)
    if not workers:
        raise fleet.FleetError("no corax-fleet worker answers at %s" % broker, fleet.EXIT_NO_CONNECTION)
    marker = MARKER_PREFIX + uuid.uuid4().hex
    marker_path = os.path.join(out, marker)
    with open(marker_path, "w") as f:
        f.write(marker + "\n")
    try:
        replies = app.control.broadcast("corax_check_out", arguments={"out": out, "marker": marker}, reply=True,
                                        timeout=10.0, limit=len(workers))
        answers = {name: answer for reply in replies or [] for name, answer in reply.items()}
        blind = []
        for worker in workers:
            answer = answers.get(worker) or {"ok": False, "error": "no answer"}
            if not answer.get("ok"):
                blind.append("%s (%s)" % (worker, answer.get("error")))
        if blind:
            raise fleet.FleetError("--out %s must be a folder every worker reaches at the same path; not seen by %s"
                                   % (out, ", ".join(blind)))
        pending = [(name, app.corax_tasks["sync_logger"].apply_async(
            (name, relay, out, marker, attempts, backoff, folder))) for name in names]
        results = []
        for name, result in pending:
            try:
                results.append(result.get(propagate=True, disable_sync_subtasks=False))
            except Exception as error:
                results.append(_failed(name, "task failed: %s" % error))
        return results
    finally:
        try:
            os.unlink(marker_path)
        except OSError:
            pass
