#!/usr/bin/env bash
# The check that the build has no warnings, on a small build of its own compiled through the same
# launcher: with nothing built it fails; a warning in a source of ours fails it and names the source; a
# warning inside a header that is included as a system header does not; an object the build no longer
# makes does not count; an object compiled without the launcher fails it (it cannot pass for want of
# records); a source mended and compiled again passes.
# warnings_check_test.sh <source folder> <C++ compiler>
set -u
source_dir="$1"
compiler="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p system/noisy objects
cat > system/noisy/noisy.h <<'CODE'
inline int noisy() { int unused = 1; return 0; }
CODE
cat > quiet_user.cpp <<'CODE'
#include <noisy/noisy.h>
int user() { return noisy(); }
CODE
cat > ours.cpp <<'CODE'
int ours() { int unused = 2; return 0; }
CODE
cat > gone.cpp <<'CODE'
int gone() { int unused = 3; return 0; }
CODE
cat > plain.cpp <<'CODE'
int plain() { return 0; }
CODE
compile() {  # source object
  "$source_dir/cmake/record_warnings.sh" "$compiler" -Wall -Wextra -isystem system -o "objects/$2" -c "$1" 2>/dev/null
}
commands() {  # the objects the build makes now
  { echo "["; for o in "$@"; do echo "{\"command\": \"c++ -o objects/$o -c x.cpp\"},"; done; echo "{}]"; } > compile_commands.json
}
check() { cmake -DBUILD_DIR="$work" -P "$source_dir/cmake/CheckWarnings.cmake" > check.log 2>&1; }
failures=0
passed=0
expect() {  # what condition
  if eval "$2"; then
    echo "ok: $1"
    passed=$((passed + 1))
  else
    echo "FAIL: $1"
    cat check.log
    failures=$((failures + 1))
  fi
}

commands quiet_user.o ours.o
check
status=$?
expect "with nothing built it fails" "[ $status -ne 0 ] && grep -q 'nothing is built' check.log"

compile quiet_user.cpp quiet_user.o
compile ours.cpp ours.o
compile gone.cpp gone.o
check
status=$?
expect "a warning in our source fails the check" "[ $status -ne 0 ] && grep -q 'ours.cpp' check.log"
expect "it counts one warning" "grep -q '1 compiler warning' check.log"
expect "a system header's warning is not recorded" "[ -e objects/quiet_user.o.warnings ] && ! grep -q noisy check.log"
expect "an object no longer built does not count" "! grep -q 'gone.cpp' check.log"

cat > ours.cpp <<'CODE'
int ours() { return 0; }
CODE
compile ours.cpp ours.o
"$compiler" -Wall -Wextra -o objects/plain.o -c plain.cpp
commands quiet_user.o ours.o plain.o
check
status=$?
expect "an object compiled without the launcher fails it" \
  "[ $status -ne 0 ] && grep -q 'compiled without the record' check.log && grep -q 'plain.o' check.log"

compile plain.cpp plain.o
check
status=$?
expect "the mended source passes" "[ $status -eq 0 ] && grep -q 'no compiler warning in the 3 compiles' check.log"
expect "the compiler's own exit status is kept" "! \"$source_dir/cmake/record_warnings.sh\" \"$compiler\" -o objects/bad.o -c missing.cpp 2>/dev/null"

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
