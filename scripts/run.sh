#!/usr/bin/env bash
# Installs what is missing, builds Tavelo and starts it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

install_packages
build_tree "$tavelo_root/build"
app="$tavelo_root/build/app/tavelo"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Everything is built, but the desktop application is not built yet: there is no program to start."
