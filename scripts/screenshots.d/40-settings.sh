# The settings window, opened with Ctrl+, from the main window: each tab
# (Ctrl+Tab goes to the next one), and on the naming tab a pattern with an
# unknown token: the error line, icon and text in orange, in place of the
# example.

# On the naming tab: types a bad pattern into "Modèle", moves on to the reset
# button (no blinking cursor in the picture), shoots NAME, then resets the
# pattern with that button.
settings_pattern_error() {  # NAME
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$settings_window")"
  click $((X + 300)) $((Y + 65))  # the "Modèle" field
  key ctrl+a
  type_text "{date}_{fournisseur}.{ext}"
  key Tab  # "Rétablir le modèle par défaut"
  shot "$1"
  key space
}

focus_window "$main_window"
key ctrl+comma
settings_window="$(wait_for_window "Réglages")"
focus_window "$settings_window"
shot settings-folders
key ctrl+Tab
shot settings-naming
settings_pattern_error settings-naming-error
key ctrl+Tab
shot settings-extraction
key ctrl+Tab
shot settings-updates
