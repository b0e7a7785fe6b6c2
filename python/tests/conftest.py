"""A LiveSpool relay and a simulated logger serving a sample card, on
loopback, with mastp.ini pointing devhub at them."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from processes import Background, plain_env, wait_for_line  # noqa: F401 (plain_env: used by the tests)

BUILD = Path(os.environ["CORAX_BINARY_DIR"])
SOURCE = Path(os.environ["CORAX_SOURCE_DIR"])
sys.path.insert(0, str(SOURCE / "python"))
os.environ.setdefault("CORAX_DEVHUB_LIBRARY", str(BUILD / "devhub" / "libdevhub.so"))

LOGGER = "CORAX-PY"


RECORDING = "LOGS/2026-03-14 Trip to the coast.ovd"


class Peers(dict):
    """The running relay and simulated logger. The simulated logger
    registers at the relay again after each session, so a session waits
    for that registration first."""

    def __init__(self, sim_log, **items):
        super().__init__(**items)
        self._sim_log = sim_log
        self._sessions = 0

    def wait_registered(self, limit=30.0):
        deadline = time.monotonic() + limit
        while self._sim_log.read_text().count("registered") < self._sessions + 1:
            if time.monotonic() > deadline:
                raise RuntimeError("the simulated logger did not register again")
            time.sleep(0.05)

    @contextlib.contextmanager
    def session(self):
        import corax
        self.wait_registered()
        with corax.Device() as device:
            self.session_ended()
            yield device

    def session_ended(self):
        """Counts a session opened without session()."""
        self._sessions += 1


@pytest.fixture(scope="session")
def peers():
    folder = Path(tempfile.mkdtemp(prefix="corax-python-"))
    image = folder / "card.img"
    subprocess.run([str(SOURCE / "scripts/make-sample-card"), str(image), "--recording-size", "300000"],
                   check=True, stdout=subprocess.DEVNULL, env=plain_env())
    relay = Background([str(BUILD / "sim/relay/livespool-relay"), "--bind", "127.0.0.1", "--port", "0"],
                       folder / "relay.out")
    port = wait_for_line(folder / "relay.out", r"listening on [0-9.]+:(\d+)", relay.process).group(1)
    sim = Background([str(BUILD / "sim/logger/corax-sim"), "--relay", "127.0.0.1:" + port, "--name", LOGGER,
                      "--card", str(image)], folder / "sim.out")
    wait_for_line(folder / "sim.out", "corax-sim %s registered" % LOGGER, sim.process)
    # The interpreter is installed (under /usr): devhub reads mastp.ini from
    # $XDG_CONFIG_HOME/corax/.
    config = folder / "config"
    (config / "corax").mkdir(parents=True)
    (config / "corax" / "mastp.ini").write_text(
        "[Settings]\nCommunication=LiveSpool\nSerial Number=%s\n"
        "[GPRS]\nTCP/IP server=127.0.0.1\nTCP/IP port=%s\n" % (LOGGER, port))
    os.environ["XDG_CONFIG_HOME"] = str(config)
    yield Peers(folder / "sim.out", folder=folder, image=image, port=port, config=config)
    sim.stop()
    relay.stop()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def oracle(peers):
    """A file's bytes as mtools reads them from the card image."""
    def read(path):
        out = peers["folder"] / "oracle.bin"
        if out.exists():
            out.unlink()
        subprocess.run(["mcopy", "-n", "-i", str(peers["image"]), "::" + path, str(out)], check=True,
                       env=plain_env(MTOOLS_SKIP_CHECK="1"))
        return out.read_bytes()
    return read
