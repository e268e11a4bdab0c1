#!/bin/sh
# Pictures of the inbox screen (each preview kind, the form with a problem,
# the list after a validation) in a real X window under Xvfb.
# Usage: scripts/inbox-screenshots.sh [build folder] [output folder]
set -eu
build=${1:-build}
out=${2:-/tmp/tavelo-inbox-shots}
cmake --build "$build" --target tavelo_inbox_screenshots
TZ=Europe/Paris OMP_THREAD_LIMIT=1 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1400x900x24" "$build/tests/app/tavelo_inbox_screenshots" "$out"
echo "Pictures in $out"
