#!/usr/bin/env bash
# The stop after many short-lived clients. The program runs headless on a private PipeWire session (the
# tests' private_daemon.sh), routing pw-play to the DAC; short pw-play clients (0.1 s of tone each) play
# one after another. 10 s after the last one it prints the nodes of the program's own client and its open
# descriptors, against the counts before the clients, then sends SIGINT and times the exit. Beside
# `stress-ng --cpu 8` (LOAD=0 leaves it out). The counts before are taken 10 s after one first client, with
# the routed application's own sink there (it stays ready two minutes after the application plays).
# Goals: each run exits within 2 s of the SIGINT, and nothing of ours is left 10 s after the clients.
#
#   bench/stop_after_clients.sh [build folder] [runs] [clients]     (defaults: build, 10, 500)
set -u
build=${1:-build}
runs=${2:-10}
clients=${3:-500}
load=${LOAD:-8}
here=$(cd "$(dirname "$0")/.." && pwd)
program="$(cd "$build" && pwd)/app/quillotone"

if [ ! -x "$program" ]; then
    echo "stop_after_clients: $program is not built (cmake --build $build --target quillotone)" >&2
    exit 1
fi
if [ -z "${QUILL_PIPEWIRE_PIDFILE:-}" ]; then
    for tool in pipewire wireplumber pipewire-pulse dbus-daemon pw-play pw-dump; do
        if ! command -v "$tool" >/dev/null; then
            echo "stop_after_clients: skipped, $tool is not installed (scripts/install-deps installs it)"
            exit 0
        fi
    done
    # Once more inside a private session, which ends with this script.
    exec bash "$here/tests/platform/audioserver/pipewire/private_daemon.sh" bash "$0" "$build" "$runs" "$clients"
fi

work=$(mktemp -d)
stress=
cleanup() {
    [ -n "$stress" ] && kill "$stress" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/tone.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                           (int(8000 * math.sin(2 * math.pi * 440 * i / 48000)) for i in range(4800))))
EOF
printf '{"routes": [{"bundleID": "pw-cat", "deviceUID": "usb-dac"}]}\n' > "$work/settings.json"

# "<nodes> <names>": the nodes of the program's own client(s), by the pid the daemon saw connect.
ours() {
    pw-dump 2>/dev/null | python3 -c '
import json, sys
pid = sys.argv[1]
try:
    objects = json.load(sys.stdin)
except ValueError:
    objects = []
clients = {o["id"] for o in objects if o.get("type", "").endswith(":Client")
           and str((o.get("info") or {}).get("props", {}).get("pipewire.sec.pid")) == pid}
names = [(o.get("info") or {}).get("props", {}).get("node.name", "?") for o in objects
         if o.get("type", "").endswith(":Node") and (o.get("info") or {}).get("props", {}).get("client.id") in clients]
print(len(names), " ".join(sorted(names)))
' "$1"
}
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
now() { date +%s.%N; }

if [ "$load" -gt 0 ] && command -v stress-ng >/dev/null; then
    stress-ng --cpu "$load" --timeout 3600 >/dev/null 2>&1 &
    stress=$!
    echo "load: stress-ng --cpu $load"
else
    echo "load: none"
fi
echo "run  nodes-before nodes-after  fds-before fds-after  stop-seconds  exit  left-behind"
worst=0
failed=0
for run in $(seq 1 "$runs"); do
    out="$work/program-$run.out"
    "$program" --headless --server pipewire --settings "$work/settings.json" >"$out" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
        grep -q "routing in real time" "$out" && break
        sleep 0.1
    done
    # One client first, so that the routed application's own sink (kept ready two minutes after it
    # plays) is there before as after.
    timeout 10 pw-play "$work/tone.wav" >/dev/null 2>&1
    sleep 10
    read -r nodesBefore _ < <(ours "$pid")
    fdsBefore=$(fds "$pid")
    for _ in $(seq 1 "$clients"); do
        timeout 10 pw-play "$work/tone.wav" >/dev/null 2>&1
    done
    sleep 10
    read -r nodesAfter names < <(ours "$pid")
    fdsAfter=$(fds "$pid")
    start=$(now)
    kill -INT "$pid"
    ended=
    for _ in $(seq 1 1500); do
        if ! kill -0 "$pid" 2>/dev/null; then ended=$(now); break; fi
        sleep 0.01
    done
    if [ -z "$ended" ]; then
        kill -KILL "$pid"
        ended=$(now)
        status=killed
    fi
    wait "$pid" 2>/dev/null
    status=${status:-$?}
    seconds=$(echo "$ended - $start" | bc -l)
    printf '%3d  %12s %11s  %10s %9s  %12.2f  %4s  %s\n' "$run" "$nodesBefore" "$nodesAfter" "$fdsBefore" "$fdsAfter" \
        "$seconds" "$status" "${names:--}"
    if [ "$status" != 0 ] || [ "$(echo "$seconds > 2" | bc -l)" = 1 ] || [ "$nodesAfter" != "$nodesBefore" ] ||
       [ "$fdsAfter" -gt "$fdsBefore" ]; then
        failed=$((failed + 1))
    fi
    if [ "$(echo "$seconds > $worst" | bc -l)" = 1 ]; then worst=$seconds; fi
    unset status
done
printf 'runs %d, within 2 s and nothing left: %d, slowest stop %.2f s\n' "$runs" "$((runs - failed))" "$worst"
