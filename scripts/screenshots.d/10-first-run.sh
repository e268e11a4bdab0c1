# First run: onboarding, the two folders chosen in Qt's folder dialog, then the
# running window with an empty inbox. Long folder names show the shortening in
# the middle on the cards and in the sidebar's footer. The paths are typed into
# the dialog: xdotool types accented letters unreliably, so they have none.
first_run_root="$HOME/Documents/Association sportive du quartier - saison 2026 - pieces comptables"
first_run_inbox="$first_run_root/Courrier entrant"
first_run_library="$first_run_root/Factures du club pour le tresorier et les verificateurs aux comptes"
mkdir -p "$first_run_inbox" "$first_run_library"

choose_folder_in_dialog() {  # TITLE PATH
  local dialog
  dialog="$(wait_for_window "$1")"
  focus_window "$dialog"
  key ctrl+a
  type_text "$2"
  shot "$3"
  key Return
  wait_for_window_gone "$1"
}

start_tavelo
main_window="$(wait_for_window Tavelo)"
focus_window "$main_window"
shot onboarding

key space  # the first card's "Choisir…" has the focus
choose_folder_in_dialog "Dossier surveillé" "$first_run_inbox" folder-dialog
shot watched-folder-chosen

focus_window "$main_window"
key Tab space  # the second card's "Choisir…"
choose_folder_in_dialog "Dossier de destination" "$first_run_library" destination-dialog
shot both-folders-chosen

focus_window "$main_window"
key Return  # "Commencer"
wait_until grep -q destinationBookmark "$XDG_CONFIG_HOME/Tavelo/defaults.json"
shot running-empty-inbox
