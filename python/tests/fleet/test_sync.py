"""coraxctl sd sync and corax-fleet sync/status against simulated loggers
behind one relay; each synced tree must equal mtools' copy of the card."""

import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

from fleet_peers import BUILD, assert_manifest, assert_same_tree, tree_of
from processes import Background, plain_env, wait_for_line

RECORDING = "LOGS/2026-03-14 Trip to the coast.ovd"
PART = "LOGS/.2026-03-14 Trip to the coast.ovd.corax-part"


def summary(process):
    return json.loads(process.stdout.decode())


def test_fleet_sync_mirrors_every_card_then_downloads_nothing(fleet, tmp_path):
    names = "CORAX-A,CORAX-B,CORAX-CUT"
    out = tmp_path / "fleet"
    first = fleet.fleet("sync", "--relay", fleet.address, "--out", str(out), "--loggers", names, "--jobs", "2",
                        "--backoff", "0.2", "--json")
    assert first.returncode == 0, first.stderr.decode()
    result = {r["logger"]: r for r in summary(first)["loggers"]}
    for name in names.split(","):
        assert result[name]["exitCode"] == 0, result[name]
        assert_same_tree(out / name, fleet.oracle(name))
        assert_manifest(out / name, name)
    # The logger that broke off mid-file needed a second attempt, which
    # continued where the first stopped.
    assert result["CORAX-CUT"]["attempts"] >= 2
    card_files = len(tree_of(fleet.oracle("CORAX-A"))[0])
    assert result["CORAX-A"]["files"] == card_files

    again = fleet.fleet("sync", "--relay", fleet.address, "--out", str(out), "--loggers", names, "--json")
    assert again.returncode == 0, again.stderr.decode()
    for r in summary(again)["loggers"]:
        assert (r["files"], r["bytes"], r["skipped"]) == (0, 0, card_files), r


def test_fleet_sync_says_which_logger_failed(fleet, tmp_path):
    run = fleet.fleet("sync", "--relay", fleet.address, "--out", str(tmp_path), "--loggers", "CORAX-B,NOBODY",
                      "--attempts", "2", "--backoff", "0.1", "--json")
    assert run.returncode == 3
    result = {r["logger"]: r for r in summary(run)["loggers"]}
    assert result["CORAX-B"]["exitCode"] == 0
    assert result["NOBODY"]["exitCode"] == 2 and result["NOBODY"]["attempts"] == 2
    assert "no logger reachable" in result["NOBODY"]["error"]


def test_fleet_sync_every_registered_logger_and_usage(fleet, tmp_path):
    # Without --loggers: every logger the relay lists (the slow one too, so
    # only its LOGS folder).
    run = fleet.fleet("sync", "--relay", fleet.address, "--out", str(tmp_path), "--folder", "CONFIG", "--json")
    assert run.returncode == 0, run.stderr.decode()
    assert sorted(r["logger"] for r in summary(run)["loggers"]) == sorted(fleet.sims)
    assert sorted(os.listdir(tmp_path / "CORAX-A")) == [".corax-sync.json", "CONFIG"]
    for bad in (["sync", "--relay", "nohost", "--out", str(tmp_path)], ["sync", "--relay", fleet.address],
                ["sync", "--relay", fleet.address, "--out", str(tmp_path), "--jobs", "0"]):
        run = fleet.fleet(*bad)
        assert run.returncode == 1 and b"Traceback" not in run.stderr, bad
    assert fleet.fleet("sync", "--relay", "127.0.0.1:9", "--out", str(tmp_path)).returncode == 2


def test_fleet_status(fleet):
    run = fleet.fleet("status", "--relay", fleet.address, "--loggers", "CORAX-A,NOBODY", "--attempts", "2",
                      "--backoff", "0.1", "--json")
    assert run.returncode == 3
    rows = {r["logger"]: r for r in json.loads(run.stdout.decode())["loggers"]}
    a = rows["CORAX-A"]
    assert a["reachable"] is True and a["firmware"] and a["error"] is None, a
    # The simulated logger's clock runs on this machine's.
    assert abs(a["clockOffset"]) <= 5
    assert a["freeKiB"] > 0 and a["logging"] in (True, False)
    assert rows["NOBODY"]["reachable"] is False and rows["NOBODY"]["error"]


def wait_for_size(path, size, process, limit=120.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if path.exists() and path.stat().st_size >= size:
            return path.stat().st_size
        assert process.poll() is None, process.communicate()
        time.sleep(0.01)
    raise AssertionError("%s never reached %d bytes" % (path, size))


def assert_only_whole_or_resumable(root, oracle):
    """Every file under its own name is whole; a partial file is a start of
    its card file."""
    for base, _, names in os.walk(root):
        for name in names:
            path = Path(base) / name
            rel = path.relative_to(root)
            if str(rel) == ".corax-sync.json":
                continue
            if name.endswith(".corax-part"):
                want = (oracle / rel.parent / name[1:-len(".corax-part")]).read_bytes()
                assert want.startswith(path.read_bytes()), rel
            else:
                assert path.read_bytes() == (oracle / rel).read_bytes(), rel


def test_interrupted_and_killed_syncs_leave_whole_or_resumable_files(fleet, tmp_path):
    oracle = fleet.oracle("CORAX-SLOW")
    for stop in (signal.SIGINT, signal.SIGKILL):
        sync = fleet.coraxctl("CORAX-SLOW", "sd", "sync", str(tmp_path), stdin=None)
        done = wait_for_size(tmp_path / PART, 16384, sync)
        sync.send_signal(stop)
        out, _ = sync.communicate(timeout=60)
        assert_only_whole_or_resumable(tmp_path, oracle)
        assert not (tmp_path / RECORDING).exists()
        if stop == signal.SIGINT:
            assert sync.returncode == 6
            assert json.loads(out)["failed"][0]["file"] == "/" + RECORDING
        else:
            assert sync.returncode == -signal.SIGKILL
    # The partial file is continued, not started again.
    before = (tmp_path / PART).stat().st_size
    assert before >= done
    whole = sum(len(data) for path, (data, _) in tree_of(tmp_path)[0].items() if not path.endswith(".corax-part"))
    card = sum(len(data) for data, _ in tree_of(oracle)[0].values())
    final = fleet.coraxctl("CORAX-SLOW", "sd", "sync", str(tmp_path))
    assert final.returncode == 0, final.stderr.decode()
    result = json.loads(final.stdout)
    assert result["bytes"] == card - whole - before
    assert result["failed"] == []
    assert_same_tree(tmp_path, oracle)
    assert_manifest(tmp_path, "CORAX-SLOW")


def test_sync_continues_smaller_replaces_larger_or_redated_and_deletes_nothing(fleet, tmp_path):
    name = "CORAX-B"
    oracle = fleet.oracle(name)
    assert fleet.coraxctl(name, "sd", "sync", str(tmp_path)).returncode == 0
    recording = tmp_path / RECORDING
    size = recording.stat().st_size
    # Smaller: continued from the local size.
    os.truncate(recording, 50000)
    # Larger: downloaded again and replaced.
    with open(tmp_path / "README", "ab") as f:
        f.write(b"local change")
    # Card date changed since the last sync (as the manifest says): again.
    manifest_path = tmp_path / ".corax-sync.json"
    manifest = json.loads(manifest_path.read_text())
    for entry in manifest["files"]:
        if entry["file"] == "CONFIG/POINTER.TXT":
            entry["cardDate"] = "2020-01-01 00:00:00"
    manifest_path.write_text(json.dumps(manifest))
    (tmp_path / "LOGS" / "my notes.txt").write_text("kept")
    run = fleet.coraxctl(name, "sd", "sync", str(tmp_path))
    assert run.returncode == 0, run.stderr.decode()
    result = json.loads(run.stdout)
    readme = (oracle / "README").stat().st_size
    pointer = (oracle / "CONFIG/POINTER.TXT").stat().st_size
    assert (result["downloaded"], result["skipped"]) == (3, len(tree_of(oracle)[0]) - 3)
    assert result["bytes"] == size - 50000 + readme + pointer
    assert (tmp_path / "LOGS" / "my notes.txt").read_text() == "kept"
    (tmp_path / "LOGS" / "my notes.txt").unlink()
    assert_same_tree(tmp_path, oracle)
    assert_manifest(tmp_path, name)


def test_sync_one_folder_and_local_names_that_are_in_the_way(fleet, tmp_path):
    name = "CORAX-A"
    oracle = fleet.oracle(name)
    run = fleet.coraxctl(name, "sd", "sync", str(tmp_path), "--folder", "logs")
    assert run.returncode == 0, run.stderr.decode()
    assert sorted(os.listdir(tmp_path)) == [".corax-sync.json", "LOGS"]
    assert (tmp_path / RECORDING).read_bytes() == (oracle / RECORDING).read_bytes()
    # A folder where the card has a file and a file where it has a folder:
    # those fail (local I/O, 4), the others are synced.
    (tmp_path / "README").mkdir()
    (tmp_path / "CONFIG").write_text("not a folder")
    run = fleet.coraxctl(name, "sd", "sync", str(tmp_path))
    assert run.returncode == 4
    result = json.loads(run.stdout)
    assert sorted(f["file"] for f in result["failed"]) == [
        "/CONFIG/Logger configuration.cfg", "/CONFIG/POINTER.TXT", "/README"]
    assert (tmp_path / "Vehicle structures/Golf VII 2.0 TDI/structure.vsf").exists()
    assert fleet.coraxctl(name, "sd", "sync", str(tmp_path), "--folder", "README").returncode == 1
    assert fleet.coraxctl(name, "sd", "sync", str(tmp_path), "--folder", "NOTHERE").returncode == 5


def test_settings_folder_from_the_environment(fleet, tmp_path):
    status = fleet.coraxctl("CORAX-A", "status", settings=fleet.settings("CORAX-A"))
    assert status.returncode == 0
    assert json.loads(status.stdout)["settingsFile"] == str(fleet.settings("CORAX-A") / "mastp.ini")
    assert json.loads(status.stdout)["logger"] == "CORAX-A"
    # An empty folder: no interface chosen there, whatever lies beside coraxctl.
    empty = tmp_path / "empty"
    status = fleet.coraxctl("CORAX-A", "status", settings=empty)
    assert json.loads(status.stdout)["settingsFile"] == str(empty / "mastp.ini")
    assert json.loads(status.stdout)["logger"] == ""


def test_card_files_named_like_the_syncs_own_are_not_synced(fleet, tmp_path):
    # A card whose root holds a ".corax-sync.json" and whose LOGS holds a
    # file named like a partial file: neither overwrites the sync's own.
    image = tmp_path / "reserved.img"
    shutil.copyfile(fleet.images["CORAX-A"], image)
    planted = tmp_path / "planted"
    planted.write_text('{"logger": "planted"}')
    for target in ("::.corax-sync.json", "::LOGS/.SHORT.OVD.corax-part"):
        subprocess.run(["mcopy", "-i", str(image), str(planted), target], check=True,
                       env=plain_env(MTOOLS_SKIP_CHECK="1"))
    sim = Background([str(BUILD / "sim/logger/corax-sim"), "--relay", fleet.address, "--name", "CORAX-RESERVED",
                      "--card", str(image)], tmp_path / "sim.out")
    try:
        wait_for_line(tmp_path / "sim.out", "corax-sim CORAX-RESERVED registered", sim.process)
        out = tmp_path / "out"
        run = fleet.coraxctl("CORAX-RESERVED", "sd", "sync", str(out))
        assert run.returncode == 4
        assert sorted(f["file"] for f in json.loads(run.stdout)["failed"]) == [
            "/.corax-sync.json", "/LOGS/.SHORT.OVD.corax-part"]
        assert assert_manifest(out, "CORAX-RESERVED")
        assert (out / "LOGS/SHORT.OVD").read_bytes() == (fleet.oracle("CORAX-A") / "LOGS/SHORT.OVD").read_bytes()
    finally:
        sim.stop()


def test_a_lost_link_ends_the_sync_at_once_and_leaves_resumable_files(fleet, tmp_path):
    image = tmp_path / "lost.img"
    shutil.copyfile(fleet.images["CORAX-SLOW"], image)
    sim = Background([str(BUILD / "sim/logger/corax-sim"), "--relay", fleet.address, "--name", "CORAX-LOST",
                      "--card", str(image), "--reply-delay", "25"], tmp_path / "sim.out")
    try:
        wait_for_line(tmp_path / "sim.out", "corax-sim CORAX-LOST registered", sim.process)
        out = tmp_path / "out"
        sync = fleet.coraxctl("CORAX-LOST", "sd", "sync", str(out), stdin=None)
        wait_for_size(out / PART, 16384, sync)
        sim.process.kill()
        stdout, _ = sync.communicate(timeout=120)
    finally:
        sim.stop()
    # No connection (2): the files after it are not tried one by one.
    assert sync.returncode == 2
    result = json.loads(stdout)
    assert [(f["file"], f["exitCode"]) for f in result["failed"]] == [("/" + RECORDING, 2)]
    assert_only_whole_or_resumable(out, fleet.oracle("CORAX-SLOW"))
