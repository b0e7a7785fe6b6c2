"""The fleet of simulated loggers the tests share (fleet_peers.py)."""

import shutil
import tempfile
from pathlib import Path

import pytest

from fleet_peers import Fleet


@pytest.fixture(scope="session")
def fleet():
    folder = Path(tempfile.mkdtemp(prefix="corax-fleet-test-"))
    peers = Fleet(folder)
    yield peers
    peers.stop()
    shutil.rmtree(folder, ignore_errors=True)
