#!/usr/bin/env bash
# make run from a fresh clone, as a new user types it: a line or two before
# the banner, the options of ARGS passed on, and the program alone built.
#   make_run_test.sh SOURCE_DIR
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "make run test: $*" >&2
  exit 1
}

git clone --quiet "$source" "$tmp/clone" || fail "cannot clone $source"
# No sound output, and no make of the caller's around it.
mkdir -m 700 "$tmp/runtime"
out=$(cd "$tmp/clone" &&
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL XDG_RUNTIME_DIR="$tmp/runtime" \
    PULSE_SERVER="unix:$tmp/runtime/no-server" ALSA_CONFIG_PATH=/nonexistent \
    make run ARGS='--size=20x6 --fps=1000000 --frames=3 --no-music' </dev/null 2>&1) ||
  fail "make run failed:"$'\n'"$out"

banner=$'\e[35mZOLT6000 Movie Intro.'
before=${out%%"$banner"*}
[ "$before" != "$out" ] || fail "no banner in what make run printed:"$'\n'"$out"
lines=$(printf '%s' "$before" | wc -l)
echo "make run printed $lines line(s) before the banner:"
printf '%s' "$before"
[ "$lines" -le 2 ] || fail "$lines lines before the banner"
# The banner (98 bytes) and three frames of 20 x 6 follow, and nothing else.
after=${out#"$before"}
[ "${#after}" -eq $((98 + 3 * 120)) ] || fail "${#after} bytes from the banner on"

built=$(cd "$tmp/clone/build" && find . -type f -executable -name '*test*' | sort)
[ -z "$built" ] || fail "make run built test programs:"$'\n'"$built"
[ -x "$tmp/clone/build/bin/intro" ] || fail "make run built no program"
