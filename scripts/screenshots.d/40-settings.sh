# The settings window, opened with Ctrl+, from the main window: each tab
# (Ctrl+Tab goes to the next one).
focus_window "$main_window"
key ctrl+comma
settings_window="$(wait_for_window "Réglages")"
focus_window "$settings_window"
shot settings-folders
key ctrl+Tab
shot settings-naming
key ctrl+Tab
shot settings-extraction
key ctrl+Tab
shot settings-updates
