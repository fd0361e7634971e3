#!/usr/bin/env bash
# The built program as a user drives it, on a virtual X server with a window manager (openbox) and no
# tray: the console is minimised (Ctrl+M) or hidden (Ctrl+H), then brought back by the global chord
# Meta+Ctrl+Alt+O, by a second launch, by the window manager's activate request (_NET_ACTIVE_WINDOW, as
# a taskbar sends it) and by a map request; each time the console is on screen again and its meters
# run. Keys come from xdotool. Then 20 times the chord is sent to the console's window as synthetic key
# events (xdotool key --window, as remote desktops and assistive tools send keys; they can leave the key
# counted as held, repeating) and a second launch brings the console back: it stays on screen with its
# meters running. Run under xvfb-run: window_manager_run.sh <quillotone>
set -uo pipefail

program="$1"
for tool in openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "needs an X server: run under xvfb-run"; exit 1; }

work=$(mktemp -d)
app=""
wm=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh home: nothing saved, the first run.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Tells what the window manager and the program were doing when a wait ran out: whether openbox still
# runs and its own log, then the program's log once the program has been started.
report() {
  if [ -n "$wm" ] && kill -0 "$wm" 2>/dev/null; then
    echo "--- openbox (pid $wm) is alive; its log:"
  else
    echo "--- openbox is not running (it ended or never started); its log:"
  fi
  if [ -s "$work/wm.log" ]; then tail -n 30 "$work/wm.log"; else echo "(openbox wrote nothing)"; fi
  if [ -n "$app" ]; then
    if kill -0 "$app" 2>/dev/null; then echo "--- the program (pid $app) is alive; its output:"
    else echo "--- the program has ended; its output:"; fi
    if [ -s "$work/err.log" ]; then tail -n 30 "$work/err.log"; else echo "(the program wrote nothing)"; fi
  fi
}

# Polls a condition for up to a bound (a minute unless given): a loaded machine may be slow, a broken path
# never gets there.
wait_for() {
  local what="$1" deadline=$((SECONDS + ${3:-60}))
  until eval "$2"; do
    if [ $SECONDS -ge $deadline ]; then
      echo "FAIL: $what (not within ${3:-60} s)"
      report
      exit 1
    fi
    sleep 0.05
  done
}

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
# A window manager starting on a busy machine can take long: wait for it generously. One that ended never
# answers, so that fails at once, with its log.
wm_answers() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
  kill -0 "$wm" 2>/dev/null || { echo "FAIL: the window manager runs (openbox ended before it answered)"; report; exit 1; }
  return 1
}
wait_for "the window manager runs" wm_answers 240

"$program" --server simulated >"$work/out.log" 2>"$work/err.log" &
app=$!

console=""
find_console() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillotone$' 2>/dev/null); do
    if [ "$(xwininfo -id "$id" | sed -n 's/^ *Width: //p')" -ge 900 ]; then console=$id; return 0; fi
  done
  return 1
}
wait_for "the console window opens" find_console 180

state() { xprop -id "$console" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
shown() { [ "$(state)" = "Normal" ] && xwininfo -id "$console" | grep -q IsViewable; }
running() { grep -c "meters running" "$work/err.log"; }
stopped() { grep -c "meters stopped" "$work/err.log"; }
wait_for "the console is on screen" shown
wait_for "the meters run" '[ "$(running)" -ge 1 ]'
# A first run opens the setup guide over the console; it stays open, behind the console from here on.
wait_for "the setup guide opens" 'xdotool search --onlyvisible --name "^Set Up Quillotone\$" >/dev/null 2>&1'

# A second launch hands over to the running console and says so; when it does not, what it printed, its
# exit status and its own log tell why.
second_launch() {
  local said status
  said=$("$program" --server simulated 2>"$work/second.log")
  status=$?
  echo "$said" | grep -q "showing its window" && return 0
  echo "FAIL: a second launch did not hand over to the running console (exit status $status); it printed: $said"
  echo "--- its log:"; tail -n 20 "$work/second.log"
  report
  exit 1
}

failures=0
for away in "ctrl+m:minimised" "ctrl+h:hidden"; do
  chord=${away%%:*}
  for way in chord launch activate map; do
    echo "console $(echo "$away" | cut -d: -f2), back by $way"
    # Asked again while another window (the guide) may still be taking the focus.
    wait_for "the console takes the focus" \
      'xdotool windowactivate "$console" 2>/dev/null; sleep 0.3; [ "$(xdotool getactivewindow 2>/dev/null)" = "$console" ]'
    before=$(stopped)
    xdotool key --clearmodifiers "$chord"
    wait_for "$chord takes the console off screen" '[ "$(state)" = "Iconic" ]'
    wait_for "the meters stop" '[ "$(stopped)" -gt "$before" ]'
    before=$(running)
    case $way in
      chord) xdotool key --clearmodifiers super+ctrl+alt+o ;;
      launch) second_launch ;;
      activate) xdotool windowactivate "$console" 2>/dev/null ;;
      map) xdotool windowmap "$console" ;;
    esac
    wait_for "back by $way: the console is on screen" shown
    wait_for "back by $way: the meters run" '[ "$(running)" -gt "$before" ]'
  done
done

# Synthetic keys: minimise and hide in turn, each undone by a second launch. A key left repeating would
# minimise or hide the console again a moment after it came back.
for try in $(seq 1 20); do
  if [ $((try % 2)) -eq 1 ]; then chord=ctrl+m; else chord=ctrl+h; fi
  echo "try $try: $chord as synthetic keys, back by a second launch"
  wait_for "the console takes the focus" \
    'xdotool windowactivate "$console" 2>/dev/null; sleep 0.1; [ "$(xdotool getactivewindow 2>/dev/null)" = "$console" ]'
  before=$(stopped)
  xdotool key --window "$console" "$chord"
  wait_for "try $try: $chord takes the console off screen" '[ "$(state)" = "Iconic" ]'
  wait_for "try $try: the meters stop" '[ "$(stopped)" -gt "$before" ]'
  before=$(running)
  second_launch
  wait_for "try $try: the console is on screen" shown
  wait_for "try $try: the meters run" '[ "$(running)" -gt "$before" ]'
  # Still there a moment later, its meters still running.
  after=$(stopped)
  sleep 0.4
  shown || { echo "FAIL: try $try: the console went off screen again"; tail -n 10 "$work/err.log"; exit 1; }
  [ "$(stopped)" -eq "$after" ] || { echo "FAIL: try $try: the meters stopped again"; tail -n 10 "$work/err.log"; exit 1; }
  # The keyboard lets go of the keys, as a real one does, before the next try.
  xdotool keyup ctrl m h
done

kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended"; exit 1; }
echo "every way back showed the console with its meters running"
exit $failures
