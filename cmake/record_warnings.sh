#!/bin/sh
# Compiler launcher: runs the compile as given and keeps what it said about the object it made beside
# the object (<object>.warnings) while that holds a warning, so that the check of the build
# (cmake/CheckWarnings.cmake) sees every source's warnings, also those of sources an incremental build
# did not compile again. The compiler's own output still reaches the terminal.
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
if grep -q "warning:" "$said"; then
  mv -f "$said" "$object.warnings"
else
  rm -f "$said" "$object.warnings"
fi
exit $status
