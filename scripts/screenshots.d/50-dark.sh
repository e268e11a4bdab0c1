# The same program under GTK's dark Adwaita theme (the Qt GTK platform theme,
# package qt6-gtk-platformtheme): Tavelo quits and starts again with the GTK
# palette, running at once on the folders already chosen, so its window is
# "À valider — Tavelo". First with the desktop's icon theme, then without any
# (an empty XDG_DATA_DIRS hides it), where Tavelo's own symbols stand in,
# drawn in the palette's text colour: the inbox with the review form (fields
# with visible borders), the library, and the settings.
# inbox_row comes from 20-inbox.sh.
dark_run() {  # NAME [VARIABLE=VALUE…]: restart dark with these variables, and shoot
  local name="$1"
  shift
  stop_tavelo "$main_window"
  env "$@" QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark "$app" >>"$work/tavelo.log" 2>&1 &
  tavelo_pid=$!
  main_window="$(wait_for_window "À valider — Tavelo")"
  focus_window "$main_window"
  inbox_row 1
  shot "dark-$name-inbox-form"
  inbox_row 3  # the vanished file: its red status, on a selected row
  shot "dark-$name-inbox-selected-status"

  click 50 63  # "Classés"
  wait_for_window "Classés — Tavelo" >/dev/null
  shot "dark-$name-library"

  focus_window "$main_window"
  key ctrl+comma
  settings_window="$(wait_for_window "Réglages")"
  focus_window "$settings_window"
  key ctrl+Tab
  settings_pattern_error "dark-$name-settings-naming-error"
  key Escape  # closes the settings window
  wait_for_window_gone "Réglages"
}

dark_run icon-theme
mkdir -p "$work/no-icon-theme"
dark_run bundled-symbols XDG_DATA_DIRS="$work/no-icon-theme"
