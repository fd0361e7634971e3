#!/usr/bin/env bash
# Runs a test program against a private PipeWire daemon: its own runtime, state and config folders, a
# dummy driver and two null sinks named like a USB DAC and built-in speakers, D-Bus off, no session
# manager (the tests make their links themselves). The daemon, and every process the tests start, is
# ended when this script ends, whatever happens; every wait is bounded.
set -u
program="$1"
shift

if ! command -v pipewire >/dev/null 2>&1; then
    echo "private_daemon.sh: the pipewire daemon is not installed (scripts/install-deps installs it)" >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quill-pipewire.XXXXXX")"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export PIPEWIRE_RUNTIME_DIR="$work/run"
export QUILL_PIPEWIRE_CONF="$work/pipewire.conf" QUILL_PIPEWIRE_PIDFILE="$work/daemon.pid"
export QUILL_PIPEWIRE_LOG="$work/daemon.log" QUILL_PIPEWIRE_CHILDREN="$work/children.pids"
unset PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
: > "$QUILL_PIPEWIRE_CHILDREN"

cleanup() {
    for pid in $(cat "$QUILL_PIPEWIRE_PIDFILE" "$QUILL_PIPEWIRE_CHILDREN" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cat > "$QUILL_PIPEWIRE_CONF" <<'CONF'
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    link.max-buffers = 16
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 32
    default.clock.max-quantum = 2048
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
                 priority.driver = 20000 } }
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "usb-dac" node.description = "USB DAC"
                 media.class = "Audio/Sink" audio.position = [ FL FR ] device.bus = usb device.api = alsa
                 adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "speakers" node.description = "Built-in Speakers"
                 media.class = "Audio/Sink" audio.position = [ FL FR ] device.bus = pci device.api = alsa
                 device.form-factor = internal
                 adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
]
CONF

pipewire -c "$QUILL_PIPEWIRE_CONF" >>"$QUILL_PIPEWIRE_LOG" 2>&1 &
echo $! > "$QUILL_PIPEWIRE_PIDFILE"
for _ in $(seq 1 200); do
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
    sleep 0.05
done
if [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; then
    echo "private_daemon.sh: the private PipeWire daemon did not start within 10 s" >&2
    tail -n 30 "$QUILL_PIPEWIRE_LOG" >&2
    exit 1
fi
# The speakers are the default output, as on a desktop before anything is routed.
pw-metadata -n default 0 default.audio.sink '{ "name": "speakers" }' Spa:String:JSON >/dev/null 2>&1 || true

timeout --kill-after=10 300 "$program" "$@"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- private daemon log (last lines) ---" >&2
    tail -n 30 "$QUILL_PIPEWIRE_LOG" >&2
fi
exit $rc
