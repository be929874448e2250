#!/bin/sh
# Installs every Debian package listed in deps/apt.txt that is not installed yet, then the interface's npm
# packages. Quick when everything is present: apt-get update runs only when something is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

want=$(grep -v -e '^#' -e '^[[:space:]]*$' "$here/apt.txt")
missing=""
for pkg in $want; do
  # Node and npm may come from another source on a developer machine; only install them when absent.
  case "$pkg" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $pkg" ;;
  esac
done

if [ -n "$missing" ]; then
  echo "deps: installing$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

# Interface packages: install when node_modules is missing or older than the lock file.
if [ -f "$root/ui/package.json" ]; then
  stamp="$root/ui/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || [ "$root/ui/package-lock.json" -nt "$stamp" ] || [ "$root/ui/package.json" -nt "$stamp" ]; then
    echo "deps: npm ci in ui/"
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
