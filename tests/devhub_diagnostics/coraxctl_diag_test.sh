#!/usr/bin/env bash
# coraxctl diag, kline and dash against corax-sim (control unit, K-Line and
# dash attached) through a LiveSpool relay on loopback.
# Usage: coraxctl_diag_test.sh RELAY CORAX_SIM CORAXCTL
set -euo pipefail
relay_bin=$1 sim_bin=$2 ctl_bin=$3
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# coraxctl reads mastp.ini beside its executable: give it a folder of its own.
cp "$ctl_bin" "$work/coraxctl"

"$relay_bin" --bind 127.0.0.1 --port 0 >"$work/relay.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$work/relay.out" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/relay.out" | head -1)
[ -n "$port" ] || fail "relay did not start: $(cat "$work/relay.out")"

"$sim_bin" --relay "127.0.0.1:$port" --name DIAG-E2E --ecu --kline --dash >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "registered" "$work/sim.out" && break; sleep 0.1; done
grep -q "registered" "$work/sim.out" || fail "corax-sim did not register: $(cat "$work/sim.out")"

cat >"$work/mastp.ini" <<INI
[Settings]
Communication=LiveSpool
Serial Number=DIAG-E2E
[GPRS]
TCP/IP server=127.0.0.1
TCP/IP port=$port
INI

ctl() { "$work/coraxctl" --json "$@"; }

out=$(ctl diag dtc read --status 0x02 --group 0xFF00) || fail "diag dtc read: $out"
echo "$out" | grep -q '"ok": true' || fail "diag dtc read: $out"
echo "$out" | grep -q '"replyCode": 0' || fail "diag dtc read: $out"

out=$(ctl diag pids "01 0C 0D") || fail "diag pids: $out"
echo "$out" | grep -q '"payload": "01 0C 0D"' || fail "diag pids payload: $out"

out=$(ctl kline write "81 10 F1") || fail "kline write: $out"
echo "$out" | grep -q '"answer": ' || fail "kline write: $out"

head -c 500 /dev/urandom >"$work/dash.cfg"
out=$(ctl dash upload --package-size 140 "$work/dash.cfg") || fail "dash upload: $out"
echo "$out" | grep -q '"packages": 4' || fail "dash upload: $out"

# Bad input is a usage error, nothing is sent.
set +e
ctl diag general "01 02" >/dev/null 2>&1
[ $? -eq 1 ] || fail "a short general request must be a usage error"
set -e
echo "coraxctl diag end-to-end: ok"
