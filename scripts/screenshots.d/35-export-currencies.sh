# The export sheet when its range holds five currencies: opened on the month
# the library shows (March, in euros alone), then widened to April, where
# invoices in four other currencies were filed. The total, wider than the
# sheet, goes on to a second line and the sheet grows to show it.
currency_invoice() {  # FILE VENDOR DATE TOTAL (with its currency)
  local partial="$first_run_inbox/.partial-$1"
  printf '%s\nFacture n° %s\nDate de facture : %s\nTotal TTC : %s\n' "$2" "$((5200 + ${#1}))" "$3" "$4" >"$partial"
  mv "$partial" "$first_run_inbox/$1"
}

filed_before="$(stored_count filed)"
currency_invoice aws-avril.txt "Amazon Web Services Inc" 06/04/2026 "12 480,00 USD"
currency_invoice british-airways.txt "British Airways PLC" 11/04/2026 "3 215,40 GBP"
currency_invoice hotel-bellevue.txt "Hotel Bellevue SA" 17/04/2026 "845,00 CHF"
currency_invoice air-canada.txt "Air Canada Inc" 23/04/2026 "2 799,99 CAD"
wait_for_count filed $((filed_before + 4))
focus_window "$main_window"
click 520 38  # "Exporter en CSV…", on "Mars 2026" as the library shows
wait_for_window "Exporter en CSV" >/dev/null
click 617 300  # "Au mois"
key Up Return  # "Avril 2026"
shot export-sheet-five-currencies
key Escape
wait_for_window_gone "Exporter en CSV"
