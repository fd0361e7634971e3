#!/usr/bin/env bash
# The install step's decisions on made-up machines: dpkg's listing and the lists are given to
# scripts/install-deps, and apt-cache, apt-get, sudo and dpkg-query are stand-ins that record each call
# (apt-cache answers from the case's offer). A machine that has everything makes no call at all.
# install_deps_test.sh <source folder>
set -u
script="$1/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
export CALLS="$work/calls"
for tool in apt-get sudo dpkg-query; do
  printf '#!/bin/sh\necho "%s $*" >> "$CALLS"\n' "$tool" > "$work/bin/$tool"
done
printf 'exec "$@"\n' >> "$work/bin/sudo"
# apt-cache policy NAME: a candidate when NAME is in $OFFERED; apt-cache showpkg NAME: the packages
# that provide it, from $PROVIDERS ("name=package ...").
cat > "$work/bin/apt-cache" <<'CODE'
#!/bin/sh
echo "apt-cache $*" >> "$CALLS"
case "$1" in
  policy)
    candidate="(none)"
    for n in $OFFERED; do [ "$n" = "$2" ] && candidate="1.0-1"; done
    printf '%s:\n  Installed: (none)\n  Candidate: %s\n' "$2" "$candidate";;
  showpkg)
    printf 'Package: %s\nReverse Depends: \nDependencies: \nProvides: \nReverse Provides: \n' "$2"
    for pair in $PROVIDERS; do
      [ "${pair%%=*}" = "$2" ] && printf '%s 1.0-1 (= )\n' "${pair#*=}"
    done;;
esac
exit 0
CODE
chmod 755 "$work/bin/"*
export PATH="$work/bin:$PATH"

failures=0
passed=0
# what ; the lists' lines (\n between lines) ; installed packages ("name", or last "name=its Provides",
# a leading ! for one removed with its config files left) ; what the release offers ; providers of names
# with no package of their own ; options ; exit status ; what it prints ; the calls it may make (none,
# apt-cache only, or installing NAMES: apt-get update, then apt-get install of NAMES)
cases=$(cat <<'TABLE'
all installed: nothing to do, no call;cmake\ng++;cmake g++;;;;0;;none
all installed, asked to decide only;cmake\ng++;cmake g++;;;--check;0;nothing to install;none
a name an installed package provides counts as installed;libqt6opengl6-dev;qt6-base-dev=libqt6opengl6-dev (= 6.8.2), qt6-base-abi-6-8-2;;;;0;;none
a | b with only b installed counts as installed;jack-example-tools | jackd2;jackd2;;;;0;;none
a | b with only a installed counts as installed;jack-example-tools | jackd2;jack-example-tools;;;;0;;none
a package removed with its config files left is missing;cmake;!cmake;cmake;;--check;0;would install: cmake;apt-cache only
missing: the first alternative the release offers;jack-example-tools | jackd2;cmake;jackd2;;--check;0;would install: jackd2;apt-cache only
missing, both offered: the first;jack-example-tools | jackd2;cmake;jackd2 jack-example-tools;;--check;0;would install: jack-example-tools;apt-cache only
missing: a name only packages provide is offered;libqt6opengl6-dev;cmake;;libqt6opengl6-dev=qt6-base-dev;--check;0;would install: libqt6opengl6-dev;apt-cache only
missing, none offered: it fails and names the line;jack-example-tools | jackd2;cmake;;;--check;1;;apt-cache only
missing: updates, then installs the offered alternative;cmake\njack-example-tools | jackd2;cmake;jackd2;;;0;installing: jackd2;installing jackd2
comments and empty lines are skipped, the rest kept in order;# a comment\n\nsox\ncmake;;sox cmake;;--check;0;would install: sox cmake;apt-cache only
TABLE
)
while IFS=';' read -r what list installed offered providers options status printed calls; do
  rm -rf "$work/lists" "$work/installed" "$CALLS" "$work/out" "$work/err"
  mkdir "$work/lists"
  printf '%b\n' "$list" > "$work/lists/one.txt"
  # dpkg's listing: one package per space, but what follows an '=' (its Provides) runs to the field's end
  : > "$work/installed"
  rest="$installed"
  while [ -n "$rest" ]; do
    entry="${rest%% *}"
    if [ "${entry#*=}" != "$entry" ]; then entry="$rest"; rest=""; else rest="${rest#"$entry"}"; rest="${rest# }"; fi
    name="${entry%%=*}" provides=""
    [ "$name" != "$entry" ] && provides="${entry#*=}"
    state="install ok installed"
    [ "${name#!}" != "$name" ] && { name="${name#!}"; state="deinstall ok config-files"; }
    printf '%s\t%s\t%s\n' "$name" "$state" "$provides" >> "$work/installed"
  done
  : > "$CALLS"
  # shellcheck disable=SC2086
  OFFERED="$offered" PROVIDERS="$providers" bash "$script" $options --lists "$work/lists" \
    --installed "$work/installed" > "$work/out" 2> "$work/err"
  got=$?
  problems=()
  [ "$got" -eq "$status" ] || problems+=("exit $got, expected $status")
  [ "$(cat "$work/out")" = "$printed" ] || problems+=("printed '$(cat "$work/out")', expected '$printed'")
  [ "$status" -eq 0 ] || grep -qF "offers none of: $list" "$work/err" || problems+=("no word of the line offered none of")
  case "$calls" in
    none) [ ! -s "$CALLS" ] || problems+=("called: $(tr '\n' ';' < "$CALLS")");;
    "apt-cache only") ! grep -qv '^apt-cache ' "$CALLS" || problems+=("called: $(grep -v '^apt-cache ' "$CALLS" | tr '\n' ';')");;
    installing*)
      want=("apt-get update -qq" "apt-get install -y -qq --no-install-recommends ${calls#installing }")
      got_calls=$(grep '^apt-get ' "$CALLS")
      [ "$got_calls" = "$(printf '%s\n' "${want[@]}")" ] || problems+=("apt-get calls: $(tr '\n' ';' <<< "$got_calls")")
      ! grep -q '^dpkg-query' "$CALLS" || problems+=("asked dpkg though given its listing");;
  esac
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what: ${problems[*]}"
    [ -s "$work/err" ] && sed 's/^/    stderr: /' "$work/err"
    failures=$((failures + 1))
  fi
done <<< "$cases"

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
