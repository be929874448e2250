#!/bin/sh
# Runs a command under a private Xvfb server and a private D-Bus session. The server picks its own free display
# number (-displayfd), so tests started side by side never share or fight over a display, as `xvfb-run -a` can when
# two start at once; the private bus keeps GLib from auto-launching a session bus bound to that display, which can
# block the application for good once the display is gone.
# Usage: xvfb.sh [-s "server arguments"] command [arguments...]
set -eu
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
  server_args=$2
  shift 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/rv-xvfb-XXXXXX")
# shellcheck disable=SC2086  # the server arguments are a list
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" 2>"$dir/server.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
tries=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "xvfb.sh: Xvfb did not report a display within 60 s" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
