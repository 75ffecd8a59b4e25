#!/usr/bin/env bash
# The Debian package as a user gets it. `make deb` builds it from the working
# tree into a folder of this test's own and holds it to lintian; the .deb puts
# every file where Debian puts a game's, names those places in its manual
# page, and plays straight from an unpacked copy. As root, when dpkg knows
# nothing of sumbria yet, apt installs it, the intro plays from the PATH of a
# user in another directory, its manual page is found, and a purge takes away
# every file it brought and nothing that was there before.
#   package_test.sh SOURCE_DIR
# Ends with status 77, which CTest counts as skipped, where it cannot install.
set -euo pipefail
source=$(cd "$1" && pwd)
tmp=$(mktemp -d)
# Another apt on the machine may hold its lock for a while: wait, do not fail.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
installed=
cleanup() {
  # A failure after the install must not leave the package behind.
  if [ -n "$installed" ]; then
    "${apt[@]}" purge -y sumbria >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}
skip() {
  echo "package test: $*; skipped"
  exit 77
}

# The outer make's jobserver is not ours to use.
debs=$tmp/debs
if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$source" --no-print-directory deb \
  DEBS="$debs" >"$tmp/build.log" 2>&1; then
  tail -n 80 "$tmp/build.log" >&2
  fail "make deb failed; the end of its output is above"
fi
sed -n '/^lintian /,$p' "$tmp/build.log"

version=$(sed -n '1s/^sumbria (\([^)]*\)).*/\1/p' "$source/debian/changelog")
deb=$debs/sumbria_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "make deb made no ${deb##*/}; it made: $(ls "$debs")"

# Every file in one of the places a game's files go, and the data exactly the
# tree's assets, no more and no fewer.
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort)
root=$tmp/unpacked
dpkg-deb -x "$deb" "$root"
data=/usr/share/games/sumbria
while read -r path; do
  [ -d "$root$path" ] && continue
  case $path in
    /usr/games/sumbria | $data/* | /usr/share/man/man6/sumbria.6.gz) ;;
    /usr/share/doc/sumbria/* | /usr/share/lintian/overrides/sumbria) ;;
    /usr/share/bash-completion/completions/sumbria) ;;
    /lib/systemd/system/sumbria-telnet.socket | /lib/systemd/system/sumbria-telnet@.service) ;;
    /usr/lib/*/sumbria/sumbria-music.so) ;;
    *) fail "the package puts a file where a game's files do not go: $path" ;;
  esac
done <<<"$contents"
[ -x "$root/usr/games/sumbria" ] || fail "no program /usr/games/sumbria"
[ -f "$root/usr/share/doc/sumbria/copyright" ] || fail "no /usr/share/doc/sumbria/copyright"
[ -f "$root/usr/share/bash-completion/completions/sumbria" ] ||
  fail "no bash completion /usr/share/bash-completion/completions/sumbria"
diff -r "$source/assets" "$root$data" >"$tmp/assets.diff" ||
  fail "$data is not the tree's assets:"$'\n'"$(cat "$tmp/assets.diff")"
page=$(zcat "$root/usr/share/man/man6/sumbria.6.gz") || fail "no manual page sumbria(6)"
for words in "$data/WorldMap.txt" /usr/games/sumbria "Sumbria ${version%-*}"; do
  grep -qF -- "$words" <<<"$page" || fail "the manual page does not say $words"
done
units=$root/lib/systemd/system
grep -qx 'ExecStart=/usr/games/sumbria --telnet .*' "$units/sumbria-telnet@.service" ||
  fail "the telnet service does not run /usr/games/sumbria --telnet"
# The socket keeps listening through a burst of connections: no trigger
# limit to switch it off, and the limits that bound what a burst starts.
# (A systemd manager to try it on cannot run here without taking over other
# processes' cgroups, so the settings are what is checked.)
for setting in TriggerLimitIntervalSec=0 MaxConnections=1000 MaxConnectionsPerSource=8; do
  grep -qx "$setting" "$units/sumbria-telnet.socket" ||
    fail "sumbria-telnet.socket does not say $setting"
done

# The examples for several hosts behind HAProxy, as an administrator copies
# them, and the balancer's accepted by HAProxy as it is.
examples=$root/usr/share/doc/sumbria/examples
for example in sumbria-telnet.cfg sumbria-telnet-backend.conf; do
  [ -f "$examples/$example" ] || fail "no example /usr/share/doc/sumbria/examples/$example"
done
if command -v haproxy >/dev/null; then
  haproxy -c -f "$examples/sumbria-telnet.cfg" >"$tmp/haproxy.log" 2>&1 ||
    fail "haproxy -c refuses the example:"$'\n'"$(cat "$tmp/haproxy.log")"
fi

# Anything still naming the folder it was built in works only on this machine.
if grep -rlF "$debs" "$root" >"$tmp/leaks"; then
  fail "these files name the build folder $debs:"$'\n'"$(cat "$tmp/leaks")"
fi

"$source/debian/tests/smoke" "$root/usr/games/sumbria" "$version" ||
  fail "the unpacked package does not play"

[ "$(id -u)" = 0 ] || skip "installing the package needs root"
known=$(dpkg-query -W -f='${db:Status-Status}' sumbria 2>/dev/null) || known=not-installed
[ "$known" = not-installed ] || skip "dpkg already has sumbria ($known), which this test leaves alone"

# The paths of the package that are there before it: shared folders, which
# must outlive it.
before=$(while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <<<"$contents")

# apt reads a local package only by a path with a slash in it, and as its own
# unprivileged user, which must get into the folder.
chmod 755 "$tmp" "$debs"
installed=yes
"${apt[@]}" install -y --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
  fail "apt-get install failed:"$'\n'"$(cat "$tmp/apt.log")"
[ "$(dpkg-query -W -f='${db:Status-Status} ${Version}' sumbria)" = "installed $version" ] ||
  fail "dpkg does not have sumbria $version installed after apt-get install"

# As a user would: nobody, with a user's PATH (root's has no /usr/games), in
# a folder of their own, which also shows that every file the intro reads is
# readable by anyone.
cp "$source/debian/tests/smoke" "$tmp/smoke"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
         env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games HOME=/nonexistent)
found=$("${as_user[@]}" sh -c 'command -v sumbria') || fail "sumbria is not on a user's PATH"
[ "$found" = /usr/games/sumbria ] || fail "a user's PATH finds $found, not /usr/games/sumbria"
"${as_user[@]}" "$tmp/smoke" sumbria || fail "the installed package does not play for a user"
manual=$(man -w 6 sumbria) || fail "man -w 6 sumbria finds no page"
# Installing opens no port: the socket is left for an administrator to enable.
[ ! -e /etc/systemd/system/sockets.target.wants/sumbria-telnet.socket ] ||
  fail "installing the package enabled sumbria-telnet.socket"
systemd-analyze verify /lib/systemd/system/sumbria-telnet.socket \
  /lib/systemd/system/sumbria-telnet@.service >"$tmp/verify.log" 2>&1 ||
  fail "systemd-analyze verify finds faults in the telnet units:"$'\n'"$(cat "$tmp/verify.log")"
[ "$manual" = /usr/share/man/man6/sumbria.6.gz ] || fail "man -w 6 sumbria finds $manual"

listed=$(dpkg -L sumbria | grep -vx '/\.' | sort)
[ "$listed" = "$contents" ] ||
  fail "dpkg -L differs from the package's contents:"$'\n'"$(diff <(echo "$contents") <(echo "$listed"))"

"${apt[@]}" purge -y sumbria >"$tmp/apt.log" 2>&1 ||
  fail "apt-get purge failed:"$'\n'"$(cat "$tmp/apt.log")"
installed=
if dpkg -s sumbria >/dev/null 2>&1; then
  fail "dpkg still knows sumbria after the purge: $(dpkg-query -W -f='${db:Status-Abbrev}' sumbria)"
fi
left=() lost=()
while read -r path; do
  if grep -qxF -- "$path" <<<"$before"; then
    [ -e "$path" ] || lost+=("$path")
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <<<"$listed"
[ ${#lost[@]} = 0 ] || fail "the purge removed what was there before the install: ${lost[*]}"
[ ${#left[@]} = 0 ] || fail "the purge left behind: ${left[*]}"
echo "package test: sumbria $version built, lintian clean, installed ($(wc -l <<<"$listed") paths), played and purged"
