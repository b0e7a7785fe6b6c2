"""The binding against the simulated logger through the relay: open,
status, records, a card listing and a download, and failures as exceptions."""

import subprocess

import pytest

import corax
from conftest import RECORDING, plain_env


def test_open_status_and_close(peers):
    with peers.session() as logger:
        status = logger.status()
        assert status["interface"] == "LiveSpool"
        assert status["connected"] is True
        assert status["firmware"]
    # Closed: a second device may open now.
    with peers.session() as again:
        assert again.connected()
    # The context manager closes on its own.
    peers.wait_registered()
    with corax.Device() as third:
        peers.session_ended()
        assert third.connected()


def test_one_device_per_process(peers):
    with peers.session():
        with pytest.raises(corax.CoraxError, match="already open"):
            corax.Device().open()


def test_records_are_bytes_of_their_size(peers):
    with peers.session() as logger:
        for kind, size in (("manufacturing", 17), ("user", 25), ("system", 7), ("application", 8)):
            record = logger.read_record(kind)
            assert isinstance(record, bytes) and len(record) == size, kind
        with pytest.raises(ValueError):
            logger.read_record("nonsense")


def test_card_listing_matches_the_image(peers):
    with peers.session() as logger:
        volume = logger.volume_info()
        assert volume.bytes_per_sector == 512
        root = {e.name: e for e in logger.list_folder()}
        assert "LOGS" in root and root["LOGS"].is_folder
        logs = {e.name: e for e in logger.list_folder("logs")}  # names are case-insensitive
    listing = subprocess.run(["mdir", "-b", "-i", str(peers["image"]), "::LOGS"], check=True, capture_output=True,
                             text=True, env=plain_env(MTOOLS_SKIP_CHECK="1")).stdout
    expected = {line.rsplit("/", 1)[-1] for line in listing.splitlines() if line.strip()}
    assert set(logs) == expected
    recording = logs[RECORDING.split("/", 1)[1]]
    assert recording.size == 300000 and not recording.is_folder


def test_download_matches_the_image(peers, oracle):
    seen = []
    with peers.session() as logger:
        data = logger.download(RECORDING, progress=lambda done, size: seen.append((done, size)))
    assert isinstance(data, bytes)
    assert data == oracle(RECORDING)
    assert seen[-1] == (300000, 300000)


def test_failures_raise_with_their_reason(peers):
    with peers.session() as logger:
        with pytest.raises(corax.CoraxError, match="no such file"):
            logger.download("LOGS/missing.ovd")
        with pytest.raises(corax.CoraxError, match="cannot be downloaded"):
            logger.download("LOGS")
    with pytest.raises(corax.CoraxError, match="not open"):
        corax.Device().firmware_version()


def test_no_logger_at_the_relay(peers):
    ini = peers["config"] / "corax" / "mastp.ini"
    saved = ini.read_text()
    ini.write_text(saved.replace("Serial Number=CORAX-PY", "Serial Number=NOBODY"))
    try:
        with pytest.raises(corax.CoraxError) as failure:
            corax.Device().open()
        assert "no logger reachable on LiveSpool" in str(failure.value)
    finally:
        ini.write_text(saved)


def test_settings_folder_from_the_environment_wins(peers, monkeypatch, tmp_path):
    # The installed rule's mastp.ini names the logger; CORAX_SETTINGS_DIR's
    # names nobody, and it is the one devhub reads.
    good = (peers["config"] / "corax" / "mastp.ini").read_text()
    (tmp_path / "mastp.ini").write_text(good.replace("Serial Number=CORAX-PY", "Serial Number=NOBODY"))
    monkeypatch.setenv("CORAX_SETTINGS_DIR", str(tmp_path))
    with pytest.raises(corax.CoraxError, match="no logger reachable on LiveSpool"):
        corax.Device().open()
    (tmp_path / "mastp.ini").write_text(good)
    with peers.session() as logger:
        assert logger.connected()
