#!/bin/sh
# Runs a command on a private D-Bus session bus that can start no service on its own, with a private home.
#   secret_service.sh keyring command [arguments...]   an unlocked gnome-keyring serves the Secret Service
#   secret_service.sh none command [arguments...]      nothing serves it
#   secret_service.sh silent command [arguments...]    a service takes every call and never answers
# The keyring lives in the private home and is removed afterwards; nothing of the user's session is touched.
set -eu
mode=$1
shift
case "$mode" in
  keyring | none | silent) ;;
  inner-keyring | inner-none | inner-silent)
    # On the private bus now.
    if [ "$mode" = inner-silent ]; then
      /usr/bin/python3 "$(dirname "$0")/silent_secret_service.py" >"$RV_SECRET_DIR/keyring.log" 2>&1 &
      keyring=$!
    fi
    if [ "$mode" = inner-keyring ]; then
      printf '%s' "rv-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$RV_SECRET_DIR/keyring.log" 2>&1 &
      keyring=$!
    fi
    if [ "$mode" != inner-none ]; then
      trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
      tries=0
      until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ] || ! kill -0 "$keyring" 2>/dev/null; then
          echo "secret_service.sh: the Secret Service ($mode) did not take its name:" >&2
          cat "$RV_SECRET_DIR/keyring.log" >&2
          exit 1
        fi
        sleep 0.05
      done
    fi
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: secret_service.sh keyring|none|silent command [arguments...]" >&2
    exit 2
    ;;
esac
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "secret_service.sh: $tool is missing (make deps)" >&2; exit 1; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/rv-secrets-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home/.local/share" "$dir/run" "$dir/bus"
chmod 700 "$dir/run"
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/run" RV_SECRET_DIR="$dir" \
  dbus-run-session --config-file="$dir/bus.conf" -- "$0" "inner-$mode" "$@"
