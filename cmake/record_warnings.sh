#!/bin/sh
# Compiler launcher: runs the compile as given and keeps what the compiler said about the object beside
# it (<object>.warnings, empty when it said nothing), so that the check of the build
# (cmake/CheckWarnings.cmake) sees every source's warnings, also those of sources an incremental build
# did not compile again, and can tell an object compiled without this record from a clean one. The
# compiler's own output still reaches the terminal.
object=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && object="$argument"
  previous="$argument"
done
if [ -z "$object" ]; then
  exec "$@"
fi
said="$object.said"
"$@" 2>"$said"
status=$?
cat "$said" >&2
mv -f "$said" "$object.warnings"
exit $status
