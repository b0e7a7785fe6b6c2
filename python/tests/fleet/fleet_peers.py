"""Several simulated loggers, each with a card of its own, behind one relay
on loopback; coraxctl and corax-fleet of this build; mtools as the oracle of
what a synced tree must hold."""

import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path


sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from processes import Background, plain_env, wait_for_line  # noqa: E402 (after the path it is found on)

BUILD = Path(os.environ["CORAX_BINARY_DIR"])
SOURCE = Path(os.environ["CORAX_SOURCE_DIR"])
CORAXCTL = BUILD / "coraxctl" / "coraxctl"
FLEET = BUILD / "python" / "corax-fleet"
# Card dates are the logger's local time: one zone for coraxctl and mtools.
os.environ["TZ"] = "UTC"

# name: (recording size, corax-sim options)
LOGGERS = {
    "CORAX-A": (300000, []),
    "CORAX-B": (120000, []),
    # Breaks off once in the middle of a file: a retry completes it.
    "CORAX-CUT": (100000, ["--cut-download", "1000", "--cut-download-from", "8192", "--cut-download-times", "1"]),
    # Slow enough to be stopped in the middle of its recording.
    "CORAX-SLOW": (400000, ["--reply-delay", "25"]),
}


class Fleet:
    def __init__(self, folder):
        self.folder = folder
        self.relay = Background([str(BUILD / "sim/relay/livespool-relay"), "--bind", "127.0.0.1", "--port", "0"],
                                folder / "relay.out")
        port = wait_for_line(folder / "relay.out", r"listening on [0-9.]+:(\d+)", self.relay.process).group(1)
        self.address = "127.0.0.1:" + port
        self.images = {}
        self.sims = {}
        for name, (size, options) in LOGGERS.items():
            image = folder / (name + ".img")
            subprocess.run([str(SOURCE / "scripts/make-sample-card"), str(image), "--recording-size", str(size)],
                           check=True, stdout=subprocess.DEVNULL, env=plain_env())
            self.images[name] = image
            self.sims[name] = Background([str(BUILD / "sim/logger/corax-sim"), "--relay", self.address, "--name",
                                          name, "--card", str(image), "--retry-pause", "50"] + options,
                                         folder / (name + ".out"))
        for name, sim in self.sims.items():
            wait_for_line(folder / (name + ".out"), "corax-sim %s registered" % name, sim.process)
        self._oracles = {}

    def stop(self):
        for sim in self.sims.values():
            sim.stop()
        self.relay.stop()

    def oracle(self, name):
        """The whole card of logger `name` as mcopy copies it (names, bytes,
        modification times)."""
        if name not in self._oracles:
            tree = self.folder / ("oracle-" + name)
            tree.mkdir()
            subprocess.run(["mcopy", "-s", "-m", "-n", "-i", str(self.images[name]), "::*", str(tree)], check=True,
                           env=plain_env(MTOOLS_SKIP_CHECK="1"))
            self._oracles[name] = tree
        return self._oracles[name]

    def coraxctl(self, name, *args, settings=None, **popen):
        """coraxctl for logger `name` with a settings folder of its own."""
        settings = settings or self.settings(name)
        argv = [str(CORAXCTL), "--json"] + list(args)
        env = plain_env(CORAX_SETTINGS_DIR=str(settings))
        if popen:
            return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
        return subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)

    def settings(self, name):
        folder = self.folder / ("settings-" + name)
        if not folder.exists():
            folder.mkdir()
            subprocess.run([str(CORAXCTL), "interface", "livespool", "--relay", self.address, "--logger", name,
                            "--no-check"], check=True, stdout=subprocess.DEVNULL,
                           env=plain_env(CORAX_SETTINGS_DIR=str(folder)))
        return folder

    def fleet(self, *args, env=None, timeout=240):
        return subprocess.run([sys.executable, str(FLEET)] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, env=env or plain_env())


def tree_of(root):
    """{relative path: (bytes, mtime)} of the files below root, and the set
    of folders, without the sync's own manifest."""
    files, folders = {}, set()
    for base, dirs, names in os.walk(root):
        rel = os.path.relpath(base, root)
        for d in dirs:
            folders.add(os.path.normpath(os.path.join(rel, d)))
        for n in names:
            if n == ".corax-sync.json" and rel == ".":
                continue
            path = os.path.join(base, n)
            files[os.path.normpath(os.path.join(rel, n))] = (Path(path).read_bytes(), int(os.stat(path).st_mtime))
    return files, folders


def assert_same_tree(synced, oracle):
    got_files, got_folders = tree_of(synced)
    want_files, want_folders = tree_of(oracle)
    assert got_folders == want_folders
    assert sorted(got_files) == sorted(want_files)
    for path, (data, mtime) in want_files.items():
        assert got_files[path][0] == data, path
        assert got_files[path][1] == mtime, path


def assert_manifest(root, logger):
    manifest = json.loads((Path(root) / ".corax-sync.json").read_text())
    assert manifest["logger"] == logger
    for entry in manifest["files"]:
        data = (Path(root) / entry["file"]).read_bytes()
        assert entry["size"] == len(data)
        assert entry["sha256"] == hashlib.sha256(data).hexdigest(), entry["file"]
    return manifest
