#!/usr/bin/env bash
# Runs a GoogleTest program in a private desktop-like session (private_daemon.sh); the tests that fail are
# run once more, alone, in a fresh session. The session manager and the PulseAudio bridge are real daemons
# whose timing a loaded machine can upset now and then; a fault of ours fails both times. Every test that
# needed the second run is named in the output, so that none passes unseen.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
program="$1"
shift
log="$(mktemp "${TMPDIR:-/tmp}/quill-pipewire-run.XXXXXX")"
trap 'rm -f "$log"' EXIT

bash "$here/private_daemon.sh" "$program" "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] && exit 0
# The failed tests as GoogleTest reports them one by one ("[  FAILED  ] Suite.Name (123 ms)").
failed=$(grep -E '^\[  FAILED  \] [A-Za-z0-9_/.]+ \([0-9]+ ms\)$' "$log" | sed -E 's/^\[  FAILED  \] ([^ ]+) .*/\1/' | sort -u)
if [ -z "$failed" ]; then
    echo "failed_once_more.sh: the program failed (status $rc) with no failed test named: not run again" >&2
    exit "$rc"
fi
filter=$(echo "$failed" | paste -sd: -)
echo "failed_once_more.sh: running again in a fresh session: $filter" >&2
bash "$here/private_daemon.sh" "$program" "--gtest_filter=$filter"
again=$?
if [ "$again" -eq 0 ]; then
    echo "failed_once_more.sh: FLAKY (failed once, passed alone in a fresh session): $filter" >&2
fi
exit "$again"
