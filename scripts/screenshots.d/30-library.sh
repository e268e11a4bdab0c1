# The library: confident text invoices over several months are filed as soon
# as they land in the watched folder. Then the table sorted by vendor, the
# context menu of one row and an undo from it, the period pop-up and a month
# chosen, the export sheet, and the CSV written through the save dialog.
library_invoice() {  # FILE VENDOR DATE AMOUNT
  local partial="$first_run_inbox/.partial-$1"
  printf '%s\nFacture n° %s\nDate de facture : %s\nTotal TTC : %s €\n' "$2" "$((4100 + ${#1}))" "$3" "$4" >"$partial"
  mv "$partial" "$first_run_inbox/$1"
}
library_row() {  # N: the middle of the Nth table row
  echo $((91 + ($1 - 1) * 30))
}
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
windows_named_is() { [ "$(windows_named "$1")" = "$2" ]; }

library_invoice facture-edf-janvier.txt "EDF SA" 14/01/2026 "84,20"
library_invoice orange-2026-02.txt "Orange SA" 03/02/2026 "39,99"
library_invoice free-fevrier.txt "Free SAS" 12/02/2026 "29,99"
library_invoice sncf-billet-paris-lyon-aller-retour-mars-2026-reference-QXH48Z.txt "SNCF Voyageurs SA" 21/03/2026 "112,40"
library_invoice boulangerie-martin.txt "Boulangerie Martin SARL" 28/03/2026 "7,60"
library_invoice leroy-merlin.txt "Leroy Merlin France SAS" 02/04/2026 "1 249,00"
library_invoice edf-decembre.txt "EDF SA" 15/12/2025 "91,75"
library_invoice decathlon.txt "Decathlon SA" 09/04/2026 "54,95"
wait_for_count filed 9
focus_window "$main_window"
click 50 63  # "Classés"
shot library

click 405 67  # the "Fournisseur" header
shot library-sorted-by-vendor

click 400 "$(library_row 2)" 3
shot library-context-menu
key Up Return  # the menu's last item, "Annuler le classement"
wait_for_count filed 8
shot library-after-undo

click 350 37  # "Période"
shot library-period-popup
key Down Down Return  # past "Tous les mois": the newest month, then the one before
shot library-one-month

click 520 38  # "Exporter en CSV…"
wait_for_window "Exporter en CSV" >/dev/null
shot library-export-sheet
key Return  # "Exporter…"
wait_until windows_named_is "Exporter en CSV" 2
shot library-export-save-dialog
key Return
wait_until windows_named_is "Exporter en CSV" 0
wait_until compgen -G "$HOME/Documents/*.csv"
ls "$HOME"/Documents/*.csv
