# The page Tavelo shows when it cannot start. Tavelo quits (Ctrl+Q), its
# store is damaged behind its back, and the next start says why, at the
# window's default size and at its smallest (the minimum size Tavelo gives
# the window manager, read with xprop: Xvfb has no window manager to keep it).
focus_window "$main_window"
key ctrl+q
wait "$tavelo_pid" || true
tavelo_pid=""
fatal_store="$XDG_DATA_HOME/Tavelo/Tavelo.store"
rm -f "$fatal_store-wal" "$fatal_store-shm"
# The page of the store's table of contents, overwritten past its header.
printf 'dommage%.0s' $(seq 1 300) | dd of="$fatal_store" bs=1 seek=100 conv=notrunc status=none

start_tavelo
main_window="$(wait_for_window Tavelo)"
focus_window "$main_window"
shot fatal-page

fatal_minimum="$(xprop -id "$main_window" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')"
[ -n "$fatal_minimum" ] || fail "the window gives no minimum size"
# shellcheck disable=SC2086
xdotool windowsize --sync "$main_window" $fatal_minimum
shot fatal-page-smallest
