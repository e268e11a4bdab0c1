#!/usr/bin/env bash
# Starts the real Tavelo under Xvfb with a fresh home (HOME and XDG_* in a
# temporary folder), walks the steps of scripts/screenshots.d/*.sh in name
# order and writes one PNG per `shot` into build/screenshots/ (01-name.png,
# 02-…). Each step file is sourced and uses the helpers below:
#   start_tavelo                 start build/app/tavelo (again after stop_tavelo;
#                                variables set before it reach Tavelo only)
#   stop_tavelo WINDOW           quit Tavelo with Ctrl+Q from that window; wait until it has ended
#   wait_for_window TITLE        wait until a window with exactly TITLE shows; prints its id
#                                (the main window is "Tavelo" until it runs, then
#                                "À valider — Tavelo" or "Classés — Tavelo")
#   wait_for_window_gone TITLE   wait until no window with that title shows
#   wait_until CMD…              wait until CMD succeeds
#   focus_window ID              give the keyboard to that window
#   key KEY…                     press keys (xdotool names: Tab, Return, ctrl+q…)
#   type_text TEXT               type text into the focused field
#   click X Y [BUTTON]           click at a point of the screen (1 left, 3 right)
#   stored_count STATUSES        how many documents the store holds with one of
#                                these statuses ("inbox failed", "filed")
#   wait_for_count STATUSES N    wait until the store holds N such documents
#   make_files FOLDER            the inbox pictures' files (tavelo_screenshot_files)
#   shot NAME                    wait until the screen stops changing, then save it
# Everything waits on a condition, with a generous bound (TAVELO_SHOT_TIMEOUT
# seconds, 30 by default), never on a fixed delay.
set -euo pipefail
source "$(dirname "$0")/common.sh"

for tool in Xvfb xdotool xprop import sqlite3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: run scripts/run.sh once (it installs Tavelo's packages), then try again." >&2
    exit 1
  fi
done

build_dir="$tavelo_root/build"
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake --build "$build_dir" --target tavelo tavelo_screenshot_files
else
  build_tree "$build_dir"
fi
make_files() { "$build_dir/tests/app/tavelo_screenshot_files" "$1"; }
app="$build_dir/app/tavelo"
out="$build_dir/screenshots"
mkdir -p "$out"
rm -f "$out"/*.png

timeout_secs="${TAVELO_SHOT_TIMEOUT:-30}"
work="$(mktemp -d)"
xvfb_pid=""
tavelo_pid=""
cleanup() {
  set +e
  if [ -n "$tavelo_pid" ]; then kill "$tavelo_pid" 2>/dev/null; wait "$tavelo_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh account: nothing of the user's is read or written.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Paris OMP_THREAD_LIMIT=1

# Xvfb picks a free display and tells us its number.
Xvfb -displayfd 3 -screen 0 1280x820x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 $((timeout_secs * 10))); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

fail() {
  echo "screenshots: $*" >&2
  if [ -f "$work/tavelo.log" ]; then echo "--- Tavelo's output:" >&2; cat "$work/tavelo.log" >&2; fi
  exit 1
}

wait_until() {
  local deadline=$((SECONDS + timeout_secs))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "gave up waiting for: $*"
    if [ -n "$tavelo_pid" ] && ! kill -0 "$tavelo_pid" 2>/dev/null; then fail "Tavelo stopped while waiting for: $*"; fi
    sleep 0.1
  done
}

window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
window_shown() { [ -n "$(window_id "$1")" ]; }
window_gone() { [ -z "$(window_id "$1")" ]; }

wait_for_window() {
  wait_until window_shown "$1"
  window_id "$1"
}
wait_for_window_gone() { wait_until window_gone "$1"; }

focus_window() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
key() { xdotool key --clearmodifiers --delay 60 "$@"; }
type_text() { xdotool type --clearmodifiers --delay 25 -- "$1"; }

click() {
  xdotool mousemove --sync "$1" "$2"
  xdotool click "${3:-1}"
}

stored_count() {
  local store="$XDG_DATA_HOME/Tavelo/Tavelo.store" statuses
  [ -f "$store" ] || { echo 0; return; }
  statuses="'$(echo $1 | sed "s/ /','/g")'"
  sqlite3 -readonly -cmd ".timeout 5000" "$store" \
    "SELECT COUNT(*) FROM DocumentRecord WHERE statusRaw IN ($statuses);" 2>/dev/null || echo 0
}
count_is() { [ "$(stored_count "$1")" = "$2" ]; }
wait_for_count() { wait_until count_is "$1" "$2"; }

start_tavelo() {
  "$app" >>"$work/tavelo.log" 2>&1 &
  tavelo_pid=$!
}

process_gone() { ! kill -0 "$1" 2>/dev/null; }
stop_tavelo() {
  local pid="$tavelo_pid"
  focus_window "$1"
  key ctrl+q
  tavelo_pid=""  # its end is expected now
  wait_until process_gone "$pid"
  wait "$pid" 2>/dev/null || true
}

# The screen is settled when two captures a moment apart are the same.
screen_digest() { import -silent -window root rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
screen_settled() {
  local first second
  first="$(screen_digest)"
  sleep 0.3
  second="$(screen_digest)"
  [ "$first" = "$second" ]
}

shot_number=0
shot() {
  wait_until screen_settled
  shot_number=$((shot_number + 1))
  local file
  file="$out/$(printf '%02d' "$shot_number")-$1.png"
  import -silent -window root "$file"
  echo "$file"
}

for step in "$tavelo_root"/scripts/screenshots.d/*.sh; do
  echo "== $(basename "$step")"
  # shellcheck source=/dev/null
  source "$step"
done
echo "Screenshots in $out"
