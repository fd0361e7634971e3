#!/usr/bin/env bash
# The real program while music plays: on a private PipeWire session (the tests' private_daemon.sh:
# PipeWire, WirePlumber, pipewire-pulse, two null sinks) a real player (pw-play of a music-like WAV)
# is routed by the program to the USB DAC, so one strip meter and both master needles move. Each run
# starts its own session; the program runs once with its console on Xvfb and once headless, the same
# route, so the console's own share is the difference. Beside the program's share of one core: the X
# server's, the daemons', and the console's paint cycles a second (images sent to the X server, and
# bursts of them, counted by a small preloaded hook).
# With WORLD=demo it measures instead the simulated server's demo world with its window, nothing
# routed (what `make run` opens where no PipeWire daemon answers).
# Goals: the console's own share with music playing at most 3 % of a core (2 % stretch); the demo world
# with its window at most 5 %.
#
#   [WORLD=demo] [RUNS=3] bench/program_music_load.sh [build folder] [window seconds]   (defaults: build, 60)
set -u
mode="" world=""
if [ "${1:-}" = --one ]; then
    # Inside a private session: one run of one mode, with the outer run's files.
    world=$4 mode=$5
    set -- "$2" "$3"
fi
build=${1:-build}
window=${2:-60}
runs=${RUNS:-3}
settle=${SETTLE:-8}
world=${world:-${WORLD:-pipewire}}
program="$build/app/quillotone"
here=$(cd "$(dirname "$0")/.." && pwd)

for tool in xvfb-run Xvfb gcc python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "program_music_load: skipped, $tool is not installed"
        exit 0
    fi
done
if [ ! -x "$program" ]; then
    echo "program_music_load: $program is not built (cmake --build $build --target quillotone)" >&2
    exit 1
fi
program=$(cd "$(dirname "$program")" && pwd)/quillotone

if [ -n "$mode" ]; then
    work=$QUILL_MUSIC_WORK
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export QUILL_MUSIC_WORK=$work
fi
[ -n "${mode:-}" ] || {
gcc -O2 -shared -fPIC -o "$work/paint_cycles.so" "$here/bench/support/paint_cycles.c" -ldl || exit 1

# Music-like audio: a chord on a slow pulse with a melody over it, 48 kHz stereo, long enough for a run.
python3 - "$work/music.wav" $((window + settle + 20)) <<'PY'
import math, struct, sys, wave
path, seconds = sys.argv[1], int(sys.argv[2])
rate = 48000
out = wave.open(path, "wb")
out.setnchannels(2); out.setsampwidth(2); out.setframerate(rate)
chords = [(220.0, 277.2, 329.6), (196.0, 246.9, 293.7), (174.6, 220.0, 261.6), (196.0, 246.9, 311.1)]
melody = [440.0, 493.9, 554.4, 659.3, 554.4, 493.9, 440.0, 329.6]
block = []
for n in range(seconds * rate):
    t = n / rate
    chord = chords[int(t / 2) % 4]
    pulse = math.exp(-3.0 * (t % 0.5))
    note = melody[int(t * 4) % 8]
    pad = sum(math.sin(2 * math.pi * f * t) for f in chord) / 3
    tune = math.sin(2 * math.pi * note * t) * math.exp(-4.0 * (t % 0.25))
    left = 0.35 * pad * (0.6 + 0.4 * pulse) + 0.3 * tune
    right = 0.35 * pad * (0.6 + 0.4 * pulse) + 0.2 * tune
    block.append(struct.pack("<hh", int(left * 32767), int(right * 32767)))
    if len(block) == rate:
        out.writeframes(b"".join(block)); block = []
out.writeframes(b"".join(block)); out.close()
PY
}

. "$here/bench/support/program_start.sh"
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
counts() { od -An -t u8 -N 16 "$1" 2>/dev/null | awk '{ print $1 + 0, $2 + 0 }' || echo "0 0"; }

# One run, inside a private session when on PipeWire: prints "<program %> <X server %> <daemons %>
# <images/s> <cycles/s>".
one() {
    local mode=$1 home="$work/home-$RANDOM"
    mkdir -p "$home/.config/Quillotone" "$home/Desktop"
    chmod 700 "$home"
    echo '{"onboardingCompletedVersion": 1}' >"$home/.config/Quillotone/preferences.json"
    local args=() daemons=()
    local runtime=${XDG_RUNTIME_DIR:-$home}
    if [ "$world" = demo ]; then
        # A private runtime folder holds the one-copy lock: another copy of the program on the machine
        # must not make this one hand over to it and quit.
        runtime=$home
        args=(--server simulated --world "$here/platform/audioserver/demo_world.json")
    else
        # pw-play is the application "pw-cat"; its saved route sends it to the USB DAC.
        echo '{"version": 1, "routes": [{"bundleID": "pw-cat", "displayName": "pw-cat", "deviceUID": "usb-dac",
               "deviceName": "USB DAC", "enabled": true}]}' >"$home/.config/Quillotone/settings.json"
        args=(--server pipewire)
        daemons=("$(cat "$QUILL_PIPEWIRE_PIDFILE")" "$(cat "$QUILL_WIREPLUMBER_PIDFILE")" "$(cat "$QUILL_PULSE_PIDFILE")")
        pw-play "$work/music.wav" >/dev/null 2>&1 &
        echo $! >>"$QUILL_PIPEWIRE_CHILDREN"
    fi
    [ "$mode" = headless ] && args+=(--headless)
    : >"$work/counts"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb QUILL_PAINT_COUNTS="$work/counts" \
        LD_PRELOAD="$work/paint_cycles.so" \
        xvfb-run -a -s "-screen 0 1440x1000x24" "$program" "${args[@]}" >"$work/log" 2>&1 &
    local runner=$! pid="" xserver="" i
    started "$runner" "$work/log" program_music_load || return 1
    sleep "$settle"
    local p0 x0 d0=0 p1 x1 d1=0 c0 c1 d
    p0=$(cpu_ticks "$pid"); x0=$([ -n "$xserver" ] && cpu_ticks "$xserver" || echo 0)
    for d in "${daemons[@]}"; do d0=$((d0 + $(cpu_ticks "$d"))); done
    c0=$(counts "$work/counts")
    sleep "$window"
    p1=$(cpu_ticks "$pid"); x1=$([ -n "$xserver" ] && cpu_ticks "$xserver" || echo 0)
    for d in "${daemons[@]}"; do d1=$((d1 + $(cpu_ticks "$d"))); done
    c1=$(counts "$work/counts")
    kill -TERM "$pid" 2>/dev/null
    wait "$runner" 2>/dev/null
    awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v d=$((d1 - d0)) -v t="$ticks" -v w="$window" -v c0="$c0" -v c1="$c1" \
        'BEGIN { split(c0, a, " "); split(c1, b, " ");
                 printf "%.2f %.2f %.2f %.1f %.1f\n", 100 * p / t / w, 100 * x / t / w, 100 * d / t / w,
                        (b[1] - a[1]) / w, (b[2] - a[2]) / w }'
}

if [ -n "${mode:-}" ]; then
    one "$mode"
    exit
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "program_music_load: $program, $world, ${window} s windows after ${settle} s, $runs runs each; load: $(uptime | sed 's/.*load/load/')"
modes=(console headless)
[ "$world" = demo ] && modes=(console)
for mode in "${modes[@]}"; do
    : >"$work/$mode"
    for r in $(seq 1 "$runs"); do
        if [ "$world" = demo ]; then
            line=$(one "$mode") || exit 1
        else
            line=$(bash "$here/tests/platform/audioserver/pipewire/private_daemon.sh" \
                   bash "$here/bench/program_music_load.sh" --one "$build" "$window" "$world" "$mode" | tail -1) || exit 1
        fi
        echo "  $mode run $r: program %, X server %, daemons %, images/s, cycles/s: $line"
        echo "$line" >>"$work/$mode"
    done
done
for mode in "${modes[@]}"; do
    for k in 1 2 3 4 5; do echo "$(awk -v k=$k '{ print $k }' "$work/$mode" | median)"; done | paste -sd' ' >"$work/$mode.median"
    read -r cpu x d images cycles <"$work/$mode.median"
    printf "%-9s median: program %5.2f %% of a core, X server %5.2f %%, daemons %5.2f %%, %6.1f images/s, %5.1f paint cycles/s\n" \
        "$mode" "$cpu" "$x" "$d" "$images" "$cycles"
done
if [ "$world" = demo ]; then
    echo "goal: the demo world with its window <= 5 % of a core"
else
    awk -v c="$(cut -d' ' -f1 "$work/console.median")" -v h="$(cut -d' ' -f1 "$work/headless.median")" \
        'BEGIN { printf "the console'"'"'s own share: %.2f %% of a core   goal: <= 3 %% (stretch <= 2 %%)\n", c - h }'
fi
