#!/usr/bin/env bash
# Installs what is missing, builds Tavelo and starts it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

install_packages
build_tree "$tavelo_root/build"
app="$tavelo_root/build/app/tavelo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Tavelo is built but there is no display to show its window (neither DISPLAY nor WAYLAND_DISPLAY is set):" \
       "run scripts/run.sh from a desktop session, or start $app headless with QT_QPA_PLATFORM=offscreen" \
       "once its folders are chosen (or in demo mode, \"TaveloDemo\": true in \${XDG_CONFIG_HOME:-~/.config}/Tavelo/defaults.json)," \
       "or run scripts/screenshots.sh to see it under Xvfb." >&2
  exit 1
fi
exec "$app" "$@"
