#!/usr/bin/env bash
# The real program's cost on the desktop: started under Xvfb on the simulated server's demo world with
# nothing playing, it reports its share of one core (from /proc over a fixed window, after it has
# settled) and its resident memory, at rest and with 100 synthetic strips metering
# (-QuillPerfStrips 100); the X server's share beside it.
# Goals: at rest at most 0.2 % of a core, 100 strips at most 10 %, resident memory at most 100 MiB.
# With SERVER=pipewire it measures the program at rest on a private PipeWire session instead (the
# tests' private_daemon.sh: PipeWire, WirePlumber, pipewire-pulse, two null sinks), nothing playing, with
# the daemons' shares beside it.
#
#   [SERVER=pipewire] bench/program_load.sh [build folder] [window seconds]     (defaults: build, 60)
set -u
build=${1:-build}
window=${2:-60}
settle=${SETTLE:-8}
server=${SERVER:-simulated}
program="$build/app/quillotone"
here=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v xvfb-run >/dev/null || ! command -v Xvfb >/dev/null; then
    echo "program_load: skipped, xvfb-run is not installed (Debian package xvfb)"
    exit 0
fi
if [ ! -x "$program" ]; then
    echo "program_load: $program is not built (cmake --build $build --target quillotone)" >&2
    exit 1
fi
if [ "$server" = pipewire ] && [ -z "${QUILL_PIPEWIRE_PIDFILE:-}" ]; then
    for tool in pipewire wireplumber pipewire-pulse dbus-daemon; do
        if ! command -v "$tool" >/dev/null; then
            echo "program_load: skipped, $tool is not installed (scripts/install-deps installs it)"
            exit 0
        fi
    done
    # Once more inside a private session, which ends with this script.
    exec bash "$here/tests/platform/audioserver/pipewire/private_daemon.sh" bash "$0" "$build" "$window"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo world with every application stopped: nothing plays, nothing is routed.
python3 - "$here/platform/audioserver/demo_world.json" "$work/world.json" <<'EOF'
import json, os, sys
source, target = sys.argv[1], sys.argv[2]
world = json.load(open(source))
for p in world.get("processes", []):
    p["output"] = False
    p.pop("source", None)
    if "desktopFile" in p and not os.path.isabs(p["desktopFile"]):
        p["desktopFile"] = os.path.join(os.path.dirname(source), p["desktopFile"])
world["script"] = []
json.dump(world, open(target, "w"))
EOF

. "$here/bench/support/program_start.sh"
ticks=$(getconf CLK_TCK)
page=$(getconf PAGESIZE)

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# The processes whose share shows beside the program's: on PipeWire, the session's daemons.
daemons=()
if [ "$server" = pipewire ]; then
    daemons=("PipeWire $(cat "$QUILL_PIPEWIRE_PIDFILE")" "WirePlumber $(cat "$QUILL_WIREPLUMBER_PIDFILE")"
             "pipewire-pulse $(cat "$QUILL_PULSE_PIDFILE")")
    serverArgs=(--server pipewire)
else
    serverArgs=(--server simulated --world "$work/world.json")
fi

# One run: prints "<program %> <its main thread %> <X server %> <RSS MiB>", then each daemon's name and
# share. The simulated server's device threads run inside the program (they stand in for the system's
# audio server), so the main thread's share is the program's own cost at rest.
measure() {
    local home="$work/home-$1"
    shift
    mkdir -p "$home/.config/Quillotone" "$home/Desktop"
    # A private runtime folder holds the one-copy lock: another copy of the program running on the
    # machine must not make this one hand over to it and quit.
    chmod 700 "$home"
    echo '{"onboardingCompletedVersion": 1}' >"$home/.config/Quillotone/preferences.json"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1440x1000x24" "$program" "${serverArgs[@]}" "$@" \
        >"$work/log" 2>&1 &
    local runner=$! pid="" xserver="" i
    started "$runner" "$work/log" program_load || return 1
    sleep "$settle"
    local p0 x0 p1 x1 m0 m1 rss d daemon0=() daemon1=()
    p0=$(cpu_ticks "$pid")
    m0=$(cpu_ticks "$pid/task/$pid")
    x0=$([ -n "$xserver" ] && cpu_ticks "$xserver" || echo 0)
    for d in "${daemons[@]}"; do daemon0+=("$(cpu_ticks "${d#* }")"); done
    sleep "$window"
    if [ ! -d "/proc/$pid" ]; then
        echo "program_load: the program ended before the window closed; its output:" >&2
        cat "$work/log" >&2
        wait "$runner" 2>/dev/null
        return 1
    fi
    p1=$(cpu_ticks "$pid")
    m1=$(cpu_ticks "$pid/task/$pid")
    x1=$([ -n "$xserver" ] && cpu_ticks "$xserver" || echo 0)
    for d in "${daemons[@]}"; do daemon1+=("$(cpu_ticks "${d#* }")"); done
    rss=$(awk '{ print $2 }' "/proc/$pid/statm")
    kill -TERM "$pid" 2>/dev/null
    wait "$runner" 2>/dev/null
    awk -v p=$((p1 - p0)) -v m=$((m1 - m0)) -v x=$((x1 - x0)) -v t="$ticks" -v w="$window" -v r="$rss" -v pg="$page" \
        'BEGIN { printf "%.2f %.2f %.2f %.0f", 100 * p / t / w, 100 * m / t / w, 100 * x / t / w, r * pg / 1048576 }'
    for i in "${!daemons[@]}"; do
        awk -v n="${daemons[$i]% *}" -v d=$((daemon1[i] - daemon0[i])) -v t="$ticks" -v w="$window" \
            'BEGIN { printf " %s %.2f", n, 100 * d / t / w }'
    done
    echo
}

echo "program_load: $program, $server server, nothing playing; ${window} s window after ${settle} s"
report() {
    local name=$1 goal=$2
    shift 2
    local cpu main x rss others
    read -r cpu main x rss others < <(measure "$@") || exit 1
    printf "%-11s %6.2f %% of a core (main thread %5.2f %%, X server %5.2f %%), RSS %4d MiB   goal: %s\n" \
        "$name" "$cpu" "$main" "$x" "$rss" "$goal"
    [ -n "$others" ] && echo "$others" | awk '{ for (i = 1; i < NF; i += 2) printf "%-11s %6.2f %% of a core (%s)\n", "", $(i + 1), $i }'
    return 0
}
report "at rest:" "<= 0.2 %, <= 100 MiB" rest
[ "$server" = pipewire ] || report "100 strips:" "<= 10 %" strips -QuillPerfStrips 100
