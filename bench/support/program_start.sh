# Sourced by the program benches. After `xvfb-run … quillotone … >LOG &`, `started RUNNER LOG NAME` finds
# the program's and the X server's process ids among the runner's children and grandchildren and sets `pid`
# and `xserver`; it waits up to 10 s for the program, and when it never shows prints the program's output
# under NAME, ends the runner and fails.
started() {
    local runner=$1 log=$2 name=$3 i child
    pid="" xserver=""
    for i in $(seq 1 100); do
        for child in $(pgrep -P "$runner") $(for c in $(pgrep -P "$runner"); do pgrep -P "$c"; done); do
            case "$(cat "/proc/$child/comm" 2>/dev/null)" in
                quillotone) pid=$child ;;
                Xvfb) xserver=$child ;;
            esac
        done
        [ -n "$pid" ] && return 0
        sleep 0.1
    done
    echo "$name: the program did not start; its output:" >&2
    cat "$log" >&2
    kill "$runner" 2>/dev/null
    return 1
}
