#!/usr/bin/env bash
# The real program where no sound output can open: it reports that in its own
# two lines (the sound libraries' own chatter stays off the screen), and input
# that ends before the dialogue is done ends it with one more sentence and
# status 1, not a crash.
set -u
bin_dir=$1
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/no-server ALSA_CONFIG_PATH=/dev/null

cd "$bin_dir"
err=$(./intro </dev/null 2>&1 >/dev/null)
status=$?
expected='Could not initialize sound
Reason: Could not open sound device
Standard input ended before the screen and frame rate were chosen.'
if [ "$status" != 1 ] || [ "$err" != "$expected" ]; then
  printf 'status %s, standard error:\n%s\n' "$status" "$err" >&2
  exit 1
fi
