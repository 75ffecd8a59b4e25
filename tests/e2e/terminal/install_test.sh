#!/usr/bin/env bash
# The intro installed like any other program: `cmake --install` into a
# DESTDIR with a prefix other than the configured one, the program run from
# the PATH (and through a link) in another directory gets past loading the
# assets to the dialogue and plays a scripted run, under its own name in ps, the manual page renders
# without a warning and names the installed files and the options, the bash
# completion completes them, and tools/uninstall takes away exactly what was
# installed and the folders it made, leaving what was there before.
#   install_test.sh CMAKE SOURCE_DIR BUILD_DIR
set -euo pipefail
cmake=$1 source=$2 build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$build/install_manifest_sumbria.txt" "$build/install_folders_sumbria.txt"' EXIT
stage=$tmp/stage prefix=/opt/zolt
fail() {
  echo "install test: $*" >&2
  exit 1
}

# Someone else's folder and file in the places the install shares.
mkdir -p "$stage$prefix/bin" "$stage$prefix/share/man/man6" "$tmp/elsewhere" "$tmp/links"
echo '.TH OTHER 6' >"$stage$prefix/share/man/man6/other.6"
before=$(cd "$stage" && find . | sort)

DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" --component sumbria >/dev/null

root=$stage$prefix
[ -x "$root/bin/sumbria" ] || fail "no program $prefix/bin/sumbria"
[ "$(head -c 4 "$root/bin/sumbria")" = $'\x7fELF' ] || fail "$prefix/bin/sumbria is not the program itself"
for asset in "$source"/assets/*; do
  cmp -s "$asset" "$root/share/sumbria/${asset##*/}" ||
    fail "$prefix/share/sumbria/${asset##*/} is not the asset"
done

# No sound output can open, so the only sentences are about that and the input.
runtime=$tmp/runtime
mkdir -m 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/no-server ALSA_CONFIG_PATH=/dev/null
expected="sumbria: standard input ended before the screen and the frame rate were chosen; answer the questions, or give them with --size and --fps."
ln -s "$root/bin/sumbria" "$tmp/links/sumbria"
for way in path link; do
  cd "$tmp/elsewhere"
  status=0
  if [ "$way" = path ]; then
    err=$(PATH=$root/bin:$PATH sumbria </dev/null 2>&1 >/dev/null) || status=$?
  else
    err=$("$tmp/links/sumbria" </dev/null 2>&1 >/dev/null) || status=$?
  fi
  if [ "$status" != 1 ] || [ "$(tail -n 1 <<<"$err")" != "$expected" ]; then
    fail "run by $way: status $status, standard error:"$'\n'"$err"
  fi
done

cd "$tmp/elsewhere"
version=$("$tmp/links/sumbria" --version) || fail "sumbria --version failed"
project_version=$(sed -n 's/^project(sumbria VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$version" = "sumbria $project_version" ] || fail "sumbria --version says: $version"
# 3 frames of 20 x 10 cells after the banner of 98 bytes.
bytes=$("$tmp/links/sumbria" --size=20x10 --fps=1000000 --frames=3 --no-music </dev/null | wc -c)
[ "$bytes" = $((98 + 3 * 200)) ] || fail "a scripted run wrote $bytes bytes"
# ps, top and pgrep know it by its name, started from the PATH as a user starts it.
PATH=$root/bin:$PATH sumbria --size=20x10 --fps=10 --frames=100 --no-music </dev/null >/dev/null &
playing=$!
sleep 0.3
name=$(cat "/proc/$playing/comm") command=$(ps -o args= -p "$playing")
kill "$playing" && wait "$playing" || true
[ "$name" = sumbria ] || fail "the process is called '$name'"
[ "$command" = "sumbria --size=20x10 --fps=10 --frames=100 --no-music" ] ||
  fail "ps shows the process as '$command'"

completion=$root/share/bash-completion/completions/sumbria
[ -f "$completion" ] || fail "no bash completion $prefix/share/bash-completion/completions/sumbria"
completed=$(PATH=$root/bin:$PATH bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  COMP_WORDS=(sumbria --alt) COMP_CWORD=1 COMP_LINE="sumbria --alt" COMP_POINT=13
  _sumbria sumbria --alt sumbria
  echo "${COMPREPLY[*]}"' - "$completion")
[ "$completed" = "--alternate-screen" ] || fail "the completion of --alt gives '$completed'"

page=$root/share/man/man6/sumbria.6
[ -f "$page" ] || fail "no manual page $prefix/share/man/man6/sumbria.6"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on the manual page"
[ -z "$warnings" ] || fail "the manual page has warnings:"$'\n'"$warnings"
# Justified lines may spread words apart: the words are looked for one space apart.
text=$(groff -man -Tutf8 -P-cbou "$page" | tr -s " ")
for words in 'SUMBRIA(6)' "$prefix/share/sumbria/WorldMap.txt" "$prefix/bin/sumbria" \
  '1 to 4096' '1 to 1000000000' 'Ctrl-C' OPTIONS EXAMPLES --alternate-screen --size=auto \
  --screensaver "lock-command 'sumbria --screensaver'" 'blankerprg sumbria --screensaver'; do
  grep -qF -- "$words" <<<"$text" || fail "the manual page does not say $words"
done

# An uninstall aimed at another DESTDIR is refused and touches nothing.
if DESTDIR=$tmp/elsewhere "$source/tools/uninstall" "$build" sumbria >/dev/null 2>&1; then
  fail "tools/uninstall accepted a DESTDIR that the install did not use"
fi
[ -x "$root/bin/sumbria" ] || fail "a refused uninstall removed files"

"$source/tools/uninstall" "$build" sumbria >/dev/null
after=$(cd "$stage" && find . | sort)
[ "$after" = "$before" ] ||
  fail "after uninstalling, the stage differs from before:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
if "$source/tools/uninstall" "$build" sumbria >/dev/null 2>&1; then
  fail "a second uninstall found something to remove"
fi
