"""Programs the tests start: the relay, simulated loggers, coraxctl."""

import os
import re
import subprocess
import time


def plain_env(**extra):
    """The environment for the programs the tests start: without the
    sanitizer runtime preloaded for the interpreter (they have their own)."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(extra)
    return env


def wait_for_line(path, pattern, process, limit=30.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        text = path.read_text(errors="replace") if path.exists() else ""
        match = re.search(pattern, text)
        if match:
            return match
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("no line %r in %s: %s" % (pattern, path, path.read_text(errors="replace")))


class Background:
    def __init__(self, argv, log, env=None):
        self.log = log
        self._out = open(log, "w")
        self.process = subprocess.Popen(argv, stdout=self._out, stderr=subprocess.STDOUT,
                                        env=env if env is not None else plain_env())

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._out.close()
