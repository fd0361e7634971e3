#!/usr/bin/env bash
# Runs a test program in a private desktop-like session: its own runtime, state, config and data
# folders, a private D-Bus bus, PipeWire with Debian's packaged configuration and two null sinks named
# like a USB DAC and built-in speakers, WirePlumber and pipewire-pulse, so that real clients (pw-play,
# paplay, aplay through pipewire-alsa) are linked by the session manager as on a desktop.
# The daemons, and every process the tests start, are ended when this script ends, whatever happens;
# every wait is bounded.
set -u
program="$1"
shift

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "private_daemon.sh: $tool is not installed (scripts/install-deps installs it)" >&2
            exit 1
        fi
    done
}
need pipewire dbus-daemon wireplumber pipewire-pulse pw-metadata

work="$(mktemp -d "${TMPDIR:-/tmp}/quill-pipewire.XXXXXX")"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
export PIPEWIRE_RUNTIME_DIR="$work/run"
export QUILL_PIPEWIRE_CONF="$work/pipewire.conf" QUILL_PIPEWIRE_PIDFILE="$work/daemon.pid"
export QUILL_PIPEWIRE_LOG="$work/daemon.log" QUILL_PIPEWIRE_CHILDREN="$work/children.pids"
unset PIPEWIRE_REMOTE PULSE_SERVER PULSE_RUNTIME_PATH DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
: > "$QUILL_PIPEWIRE_CHILDREN"

cleanup() {
    for pid in $(cat "$QUILL_PIPEWIRE_CHILDREN" "$QUILL_PIPEWIRE_PIDFILE" "$work"/*.pid "$work"/session.pids 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for_socket() {  # path, what
    for _ in $(seq 1 200); do
        [ -S "$1" ] && return 0
        sleep 0.05
    done
    echo "private_daemon.sh: $2 did not start within 10 s" >&2
    tail -n 30 "$QUILL_PIPEWIRE_LOG" >&2
    exit 1
}

sinks='
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "usb-dac" node.description = "USB DAC"
                 media.class = "Audio/Sink" audio.position = [ FL FR ] device.bus = usb device.api = alsa
                 priority.session = 900 priority.driver = 900
                 adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "speakers" node.description = "Built-in Speakers"
                 media.class = "Audio/Sink" audio.position = [ FL FR ] device.bus = pci device.api = alsa
                 device.form-factor = internal priority.session = 1000 priority.driver = 1000
                 adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }'

# A bus of our own: no service activation, nothing of the machine's session.
cat > "$work/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
<allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/>
<allow own="*"/>
  </policy>
</busconfig>
BUS
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >>"$QUILL_PIPEWIRE_LOG" 2>&1 &
echo $! >> "$work/session.pids"
wait_for_socket "$work/run/bus" "the private D-Bus daemon"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus"

# Debian's packaged configuration, with the two sinks added.
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_CONFIG_HOME/wireplumber/main.lua.d" \
         "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
printf 'context.objects = [%s\n]\n' "$sinks" > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/quill-sinks.conf"
# No cameras or Bluetooth here: their monitors only slow the start.
printf 'v4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
    > "$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-quill-test.lua"
printf 'bluez_monitor.enabled = false\n' > "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-quill-test.lua"
echo "desktop" > "$QUILL_PIPEWIRE_CONF"
export QUILL_PIPEWIRE_DESKTOP=1
pipewire >>"$QUILL_PIPEWIRE_LOG" 2>&1 &
echo $! > "$QUILL_PIPEWIRE_PIDFILE"
wait_for_socket "$XDG_RUNTIME_DIR/pipewire-0" "the private PipeWire daemon"
wireplumber >>"$QUILL_PIPEWIRE_LOG" 2>&1 &
echo $! > "$work/wireplumber.pid"
export QUILL_WIREPLUMBER_PIDFILE="$work/wireplumber.pid"
pipewire-pulse >>"$QUILL_PIPEWIRE_LOG" 2>&1 &
echo $! > "$work/pulse.pid"
export QUILL_PULSE_PIDFILE="$work/pulse.pid"
wait_for_socket "$XDG_RUNTIME_DIR/pulse/native" "pipewire-pulse"
# The session manager has chosen a default output (the speakers: the highest priority).
for _ in $(seq 1 200); do
    pw-metadata -n default 0 default.audio.sink 2>/dev/null | grep -q speakers && break
    sleep 0.05
done

# The program's output is kept as well, so that what failed can be said again below the session's log:
# a CI log that keeps only the start and the end of a long output still names the failure.
timeout --kill-after=10 1200 "$program" "$@" > >(tee "$work/program.out") 2>&1
rc=$?
if [ $rc -ne 0 ]; then
    for _ in $(seq 1 40); do  # tee may still be writing the last lines
        grep -q -E '^\[==========\] .* ran\.' "$work/program.out" 2>/dev/null && break
        sleep 0.05
    done
    echo "--- private session log (last lines) ---" >&2
    tail -n 40 "$QUILL_PIPEWIRE_LOG" >&2
    echo "--- what failed (exit status $rc; 124 or 137: stopped after 1200 s) ---" >&2
    grep -A 6 -E ': Failure$' "$work/program.out" | head -n 100 >&2
    grep -E '^\[  FAILED  \] [A-Za-z]' "$work/program.out" | head -n 30 >&2
    # a test that never ended (a crash or the time limit)
    grep -E '^\[ +(RUN|OK|FAILED) +\] [A-Za-z]' "$work/program.out" | tail -n 1 | grep -F '[ RUN' >&2
fi
exit $rc
