#!/bin/sh
# Installs every Debian package listed in deps/apt.txt and deps/style.txt that is not installed yet, then the npm
# packages and the engines. Quick when everything is present: apt-get update runs only when something is missing.
# `install.sh --style` installs only what `make format` runs: the packages of deps/style.txt and the interface's npm
# packages.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
style_only=false
[ "${1:-}" = "--style" ] && style_only=true

lists="$here/style.txt"
$style_only || lists="$here/apt.txt $lists"
# shellcheck disable=SC2086
want=$(cat $lists | grep -v -e '^#' -e '^[[:space:]]*$')
# One look at the package database for the whole list (a look a package costs about a tenth of a second).
# shellcheck disable=SC2086
installed=" $(dpkg-query -W -f='${Package}=${Status}\n' $want 2>/dev/null | sed -n 's/=install ok installed$//p' |
  tr '\n' ' ') "
missing=""
for pkg in $want; do
  # Node and npm may come from another source on a developer machine; only install them when absent.
  case "$pkg" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  case "$installed" in
    *" $pkg "*) ;;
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

# npm projects: install when node_modules is missing or older than the lock file. The lock file pins every package
# with its checksum, so a package already in npm's own cache (which checks it against that sum) is taken from there
# without asking the registry again; only what the cache lacks is downloaded. ui/ holds the interface;
# deps/caption-runtime/ the caption renderer of the runtime folder (Node 22, the renderer, GSAP and the caption
# fonts), whose packages need no install scripts; deps/standins/ the sign-in service's Auth emulator for local
# runs and the real-window tests (its optional native pieces, which would download or compile, are not needed).
npm_install() {
  folder=$1
  shift
  [ -f "$folder/package.json" ] || return 0
  stamp="$folder/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || [ "$folder/package-lock.json" -nt "$stamp" ] || [ "$folder/package.json" -nt "$stamp" ]; then
    echo "deps: npm ci in ${folder#$root/}/"
    (cd "$folder" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error "$@")
    touch "$stamp"
  fi
}
npm_install "$root/ui"
$style_only && exit 0
npm_install "$root/deps/caption-runtime" --ignore-scripts --engine-strict=false
npm_install "$root/deps/standins" --ignore-scripts

# The workers' engines (deps/engines.txt) from the Python package index into deps/python, the environment that the
# runtime folder's python reads. Without the index it says in one line what is missing and carries on.
/usr/bin/python3 "$here/engines.py"
