"""corax-fleet: the recordings and the health of many loggers behind a relay.

    corax-fleet sync --relay HOST:PORT --out DIR [--jobs N] [--loggers A,B] [--json]
    corax-fleet status --relay HOST:PORT [--loggers A,B] [--json]
    corax-fleet worker --broker redis://HOST:PORT/DB [--concurrency N]
    corax-fleet sync --broker redis://HOST:PORT/DB --relay HOST:PORT --out DIR ...

Each logger is synced into DIR/NAME/ by its own `coraxctl sd sync` process
with a settings folder of its own (CORAX_SETTINGS_DIR), so the scheduler
never loads devhub and the processes never share a mastp.ini. A logger that
does not answer, or whose download breaks off, is tried again after a pause
that doubles each time; `coraxctl sd sync` continues where the last attempt
stopped. Without --broker the loggers are synced by a pool of local
processes; with --broker the same work runs as one Celery task per logger
on the workers listening at that broker (see fleet_celery.py).

Exit codes: 0 every logger done, 1 usage, 2 no relay or no logger found,
3 one logger or more failed, 6 interrupted.
"""

import argparse
import concurrent.futures
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

EXIT_OK, EXIT_USAGE, EXIT_NO_CONNECTION, EXIT_FAILED, EXIT_CANCELLED = 0, 1, 2, 3, 6
# coraxctl's exit codes worth another attempt: no connection (the logger is
# between calls, or not registered yet) and a refused or broken-off request.
RETRY_CODES = (2, 3)


class FleetError(Exception):
    def __init__(self, message, code=EXIT_USAGE):
        super().__init__(message)
        self.code = code


def default_jobs():
    """Mostly waiting on round trips, not on the CPU: a few per core."""
    return max(2, min(8, 2 * (os.cpu_count() or 1)))


def find_coraxctl():
    """$CORAX_CORAXCTL, else coraxctl beside this program, else in the build
    tree it was started from, else on PATH."""
    explicit = os.environ.get("CORAX_CORAXCTL")
    if explicit:
        return explicit
    here = os.path.dirname(os.path.abspath(sys.argv[0] or "."))
    for candidate in (os.path.join(here, "coraxctl"), os.path.join(here, "..", "coraxctl", "coraxctl")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
    found = shutil.which("coraxctl")
    if found:
        return found
    raise FleetError("coraxctl not found (beside corax-fleet, in its build tree, on PATH or in $CORAX_CORAXCTL)")


def local_name(name):
    """A logger name from the relay made safe as one folder name."""
    safe = "".join("_" if ch in "/\\" or ord(ch) < 32 or ord(ch) == 127 else ch for ch in name)
    return "_" if safe in ("", ".", "..") else safe


def split_relay(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError("expected HOST:PORT, got %r" % text)
    return text


class ArgumentParser(argparse.ArgumentParser):
    """Usage errors exit with 1, as coraxctl's do."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, "%s: error: %s\n" % (self.prog, message))


# Looked up once here: the child runs _die_with_parent between fork and
# exec, where loading anything could wait for a lock another thread held.
try:
    _prctl = ctypes.CDLL(None, use_errno=True).prctl
except (OSError, AttributeError):
    _prctl = None
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A coraxctl left running after its scheduler died would go on writing
    # into the logger's folder while a new attempt starts elsewhere.
    if _prctl is not None:
        _prctl(_PR_SET_PDEATHSIG, int(signal.SIGTERM))


class Coraxctl:
    """coraxctl with a settings folder of its own, chosen for one logger."""

    def __init__(self, program, relay, logger):
        self.program = program
        self.relay = relay
        self.logger = logger
        self.settings = tempfile.mkdtemp(prefix="corax-fleet-settings-")
        self.env = dict(os.environ, CORAX_SETTINGS_DIR=self.settings)
        result = self.run(["interface", "livespool", "--relay", relay, "--logger", logger, "--no-check"])
        if result["exitCode"] != 0:
            self.close()
            raise FleetError("cannot choose logger %s at %s: %s" % (logger, relay, result["error"]))

    def close(self):
        shutil.rmtree(self.settings, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def run(self, args):
        """Runs `coraxctl --json ARGS`; its JSON result with "exitCode" and
        "error" (the last line it wrote to stderr) added."""
        process = subprocess.run([self.program, "--json", "-q"] + args, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=_die_with_parent)
        try:
            result = json.loads(process.stdout.decode("utf-8", "replace") or "{}")
        except ValueError:
            result = {}
        if not isinstance(result, dict):
            result = {}
        errors = [line for line in process.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
        result["exitCode"] = process.returncode
        if process.returncode != 0:
            result.setdefault("error", errors[-1] if errors else "coraxctl exited with %d" % process.returncode)
        else:
            result.setdefault("error", None)
        return result


def discover(coraxctl, relay):
    """The names of the loggers registered at the relay."""
    settings = tempfile.mkdtemp(prefix="corax-fleet-settings-")
    try:
        process = subprocess.run([coraxctl, "--json", "discover", "--relay", relay], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=dict(os.environ, CORAX_SETTINGS_DIR=settings))
    finally:
        shutil.rmtree(settings, ignore_errors=True)
    try:
        loggers = json.loads(process.stdout.decode("utf-8", "replace"))["loggers"]
        return sorted({entry["name"] for entry in loggers if isinstance(entry.get("name"), str) and entry["name"]})
    except (ValueError, KeyError, TypeError, AttributeError):
        raise FleetError("cannot ask the relay %s for its loggers: %s" % (relay, process.stderr.decode().strip()),
                         EXIT_NO_CONNECTION)


def with_retries(attempt, attempts, backoff, stop=None):
    """Runs attempt() until its result has no exit code worth retrying or
    `attempts` ran; the pause doubles each time from `backoff` seconds."""
    result = None
    for number in range(1, attempts + 1):
        result = attempt()
        result["attempts"] = number
        if result["exitCode"] not in RETRY_CODES or number == attempts:
            break
        pause = backoff * 2 ** (number - 1)
        if stop is not None and stop.wait(pause):
            break
        if stop is None:
            time.sleep(pause)
    return result


def sync_logger(name, relay, out, coraxctl, attempts=5, backoff=0.5, folder=None, stop=None):
    """Syncs one logger's card into OUT/NAME; the per-logger summary."""
    began = time.monotonic()
    summary = {"logger": name, "files": 0, "skipped": 0, "bytes": 0, "seconds": 0.0, "attempts": 0,
               "failed": [], "error": None, "exitCode": 0}
    destination = os.path.join(out, local_name(name))
    try:
        with Coraxctl(coraxctl, relay, name) as ctl:
            args = ["sd", "sync", destination] + (["--folder", folder] if folder else [])

            def attempt():
                result = ctl.run(args)
                # Counted over every attempt: a retry continues the last one.
                summary["files"] += int(result.get("downloaded", 0))
                summary["bytes"] += int(result.get("bytes", 0))
                return result

            result = with_retries(attempt, attempts, backoff, stop)
        summary["skipped"] = int(result.get("skipped", 0))
        summary["failed"] = [f.get("file") for f in result.get("failed", []) if isinstance(f, dict)]
        summary["attempts"] = result["attempts"]
        summary["exitCode"] = result["exitCode"]
        summary["error"] = result["error"]
    except FleetError as error:
        summary.update(error=str(error), exitCode=error.code)
    except OSError as error:
        summary.update(error=str(error), exitCode=4)
    summary["seconds"] = round(time.monotonic() - began, 3)
    return summary


def _time_offset(logger_text, pc_time):
    try:
        logger = time.mktime(time.strptime(logger_text, "%Y-%m-%d %H:%M:%S"))
    except (TypeError, ValueError):
        return None
    # The logger's clock counts whole seconds: its reading stands for the
    # middle of that second.
    return round(logger + 0.5 - pc_time)


def status_logger(name, relay, coraxctl, attempts=5, backoff=0.5, stop=None):
    """Reachable, firmware, clock offset against this PC (seconds, logger
    minus PC), card free space (KiB) and whether it records."""
    row = {"logger": name, "reachable": False, "firmware": None, "clockOffset": None, "freeKiB": None,
           "logging": None, "error": None}
    try:
        with Coraxctl(coraxctl, relay, name) as ctl:
            status = with_retries(lambda: ctl.run(["status"]), attempts, backoff, stop)
            if status["exitCode"] != 0:
                row["error"] = status["error"]
                return row
            row["reachable"] = True
            row["firmware"] = status.get("firmware")
            clock = with_retries(lambda: ctl.run(["time", "get"]), attempts, backoff, stop)
            if clock["exitCode"] == 0:
                # The reply came just before the process ended.
                row["clockOffset"] = _time_offset(clock.get("time"), time.time())
            card = with_retries(lambda: ctl.run(["sd", "info"]), attempts, backoff, stop)
            if card["exitCode"] == 0:
                row["freeKiB"] = card.get("freeKiB")
            logging = with_retries(lambda: ctl.run(["logging", "status"]), attempts, backoff, stop)
            if logging["exitCode"] == 0:
                row["logging"] = logging.get("logging")
            errors = [r["error"] for r in (clock, card, logging) if r["exitCode"] != 0]
            row["error"] = "; ".join(errors) or None
    except FleetError as error:
        row["error"] = str(error)
    return row


def run_pool(function, names, jobs, stop, not_run):
    """function(name) for each name, at most `jobs` at once; results in the
    order of `names`, and whether Ctrl-C came. Ctrl-C sets `stop`: the
    running coraxctl processes got the same signal and end at their next
    block; loggers not started yet get not_run(name)."""
    results = {}
    interrupted = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(function, name): name for name in names}
        while True:
            try:
                for future in concurrent.futures.as_completed(futures):
                    if not future.cancelled():
                        results[futures[future]] = future.result()
                break
            except KeyboardInterrupt:
                interrupted = True
                stop.set()
                for future in futures:
                    future.cancel()
    return [results.get(name) or not_run(name) for name in names], interrupted


def _not_run(name):
    return {"logger": name, "error": "not started: interrupted", "exitCode": EXIT_CANCELLED}


def human_size(count):
    value, unit = float(count), "B"
    for unit in ("B", "KiB", "MiB", "GiB"):
        if value < 1024 or unit == "GiB":
            break
        value /= 1024
    return ("%d %s" % (value, unit)) if unit == "B" else ("%.1f %s" % (value, unit))


def printable(text):
    """Control characters (from a relay's names, a card's, a logger's
    texts) shown as \\xNN, so that they cannot drive the terminal."""
    return "".join("\\x%02X" % ord(ch) if ord(ch) < 32 or 127 <= ord(ch) < 160 else ch for ch in str(text))


def print_table(headers, rows):
    rows = [[printable(cell) for cell in row] for row in rows]
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) if rows else len(h) for i, h in enumerate(headers)]
    print("  ".join(str(h).ljust(w) for h, w in zip(headers, widths)).rstrip())
    for row in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())


def sync_summary(results, as_json, seconds):
    failed = [r for r in results if r["exitCode"] != 0]
    total = {"loggers": len(results), "failed": len(failed), "files": sum(r["files"] for r in results),
             "bytes": sum(r["bytes"] for r in results), "seconds": round(seconds, 3)}
    if as_json:
        print(json.dumps({"loggers": results, "total": total}, indent=2))
    else:
        remote = any("worker" in r for r in results)
        rows = [(r["logger"], r["files"], human_size(r["bytes"]), "%.1f s" % r["seconds"], r["attempts"])
                + ((r.get("worker", ""),) if remote else ()) + (r["error"] or "",) for r in results]
        print_table(("LOGGER", "FILES", "BYTES", "TIME", "TRIES") + (("WORKER",) if remote else ()) + ("ERROR",),
                    rows)
        print("%d loggers, %d failed: %d files, %s in %.1f s" % (total["loggers"], total["failed"], total["files"],
                                                                human_size(total["bytes"]), seconds))
    return EXIT_FAILED if failed else EXIT_OK


def loggers_to_use(args, coraxctl):
    if args.loggers:
        names = [n for n in (part.strip() for part in args.loggers.split(",")) if n]
        if not names:
            raise FleetError("--loggers names no logger")
        return names
    names = discover(coraxctl, args.relay)
    if not names:
        raise FleetError("no loggers registered at %s (or the relay is unreachable)" % args.relay,
                         EXIT_NO_CONNECTION)
    return names


def command_sync(args):
    coraxctl = find_coraxctl()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    names = loggers_to_use(args, coraxctl)
    began = time.monotonic()
    if args.broker:
        from . import fleet_celery
        results = fleet_celery.sync_remote(args.broker, names, args.relay, out, attempts=args.attempts,
                                           backoff=args.backoff, folder=args.folder)
    else:
        stop = threading.Event()
        results, interrupted = run_pool(
            lambda name: sync_logger(name, args.relay, out, coraxctl, args.attempts, args.backoff, args.folder, stop),
            names, args.jobs, stop, lambda name: dict(_not_run(name), files=0, skipped=0, bytes=0, seconds=0.0,
                                                      attempts=0, failed=[]))
        if interrupted:
            sync_summary(results, args.json, time.monotonic() - began)
            return EXIT_CANCELLED
    return sync_summary(results, args.json, time.monotonic() - began)


def command_status(args):
    coraxctl = find_coraxctl()
    names = loggers_to_use(args, coraxctl)
    stop = threading.Event()
    rows, interrupted = run_pool(
        lambda name: status_logger(name, args.relay, coraxctl, args.attempts, args.backoff, stop), names, args.jobs,
        stop, lambda name: dict(_not_run(name), reachable=False, firmware=None, clockOffset=None, freeKiB=None,
                                logging=None))
    if args.json:
        print(json.dumps({"relay": args.relay, "loggers": rows}, indent=2))
    else:
        def offset(value):
            return "" if value is None else "%+d s" % value
        print_table(("LOGGER", "REACHABLE", "FIRMWARE", "CLOCK", "FREE", "LOGGING", "ERROR"),
                    [(r["logger"], "yes" if r["reachable"] else "no", r["firmware"] or "", offset(r["clockOffset"]),
                      "" if r["freeKiB"] is None else human_size(r["freeKiB"] * 1024),
                      {True: "yes", False: "no", None: ""}[r["logging"]], r["error"] or "") for r in rows])
    if interrupted:
        return EXIT_CANCELLED
    return EXIT_OK if all(r["reachable"] for r in rows) else EXIT_FAILED


def command_worker(args):
    from . import fleet_celery
    find_coraxctl()  # a worker without coraxctl would fail every task
    return fleet_celery.run_worker(args.broker, args.concurrency, args.name, args.loglevel)


def parser():
    p = ArgumentParser(prog="corax-fleet", description=__doc__.split("\n\n")[0],
                                epilog="Exit codes: 0 ok, 1 usage, 2 no relay or no logger found, "
                                       "3 a logger failed, 6 interrupted.")
    sub = p.add_subparsers(dest="command", required=True)

    def common(command, relay_required=True):
        command.add_argument("--relay", required=relay_required, type=split_relay, help="the relay, HOST:PORT")
        command.add_argument("--loggers", help="only these loggers, NAME,NAME... (default: all at the relay)")
        command.add_argument("--jobs", type=int, default=default_jobs(),
                             help="loggers at once on this machine (default %(default)s)")
        command.add_argument("--attempts", type=int, default=5, help="tries per logger (default %(default)s)")
        command.add_argument("--backoff", type=float, default=0.5,
                             help="seconds before the second try, doubled for each further one (default %(default)s)")
        command.add_argument("--json", action="store_true", help="print the summary as JSON")

    sync = sub.add_parser("sync", help="sync every logger's card into OUT/NAME/")
    common(sync)
    sync.add_argument("--out", required=True, help="folder for the loggers' folders; with --broker a folder every "
                                                   "worker reaches at the same path (checked at start)")
    sync.add_argument("--folder", help="only this folder of each card")
    sync.add_argument("--broker", help="run on the Celery workers of this broker, redis://HOST:PORT/DB")
    sync.set_defaults(run=command_sync)

    status = sub.add_parser("status", help="per logger: reachable, firmware, clock offset, free space, logging")
    common(status)
    status.set_defaults(run=command_status)

    worker = sub.add_parser("worker", help="a Celery worker that syncs loggers for `sync --broker`")
    worker.add_argument("--broker", required=True, help="redis://HOST:PORT/DB")
    worker.add_argument("--concurrency", type=int, default=default_jobs(),
                        help="loggers at once on this worker (default %(default)s)")
    worker.add_argument("--name", help="the worker's node name (default: corax-fleet@HOST)")
    worker.add_argument("--loglevel", default="INFO")
    worker.set_defaults(run=command_worker)
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    if getattr(args, "jobs", 1) < 1 or getattr(args, "attempts", 1) < 1 or getattr(args, "concurrency", 1) < 1:
        print("corax-fleet: --jobs, --attempts and --concurrency must be at least 1", file=sys.stderr)
        return EXIT_USAGE
    try:
        return args.run(args)
    except FleetError as error:
        print("corax-fleet: %s" % error, file=sys.stderr)
        return error.code
    except KeyboardInterrupt:
        print("corax-fleet: interrupted", file=sys.stderr)
        return EXIT_CANCELLED


if __name__ == "__main__":
    sys.exit(main())
