# The inbox: a held PDF, a HEIC photo of a receipt, a damaged PDF, a Latin-1
# text note and a file that vanished behind Tavelo's back; one picture per
# preview kind (a selected row keeps the red or orange of its status line),
# the form with a problem, the form with a long destination, and the list
# after a validation with Ctrl+Return (the keyboard back on the list, whose
# ring shows it). The list holds, top down: the PDF, the photo, the vanished
# note, the damaged PDF, the Latin-1 note (rows 58 pixels apart).
inbox_row() {  # N: clicks the Nth row of the inbox list
  click 350 $((30 + ($1 - 1) * 58))
}
form_field() {  # Y: empties the review form's field at that height and types
  click 1069 "$1"
  key ctrl+a BackSpace
  type_text "$2"
}

printf 'Parking Centre\nTicket 4471\n' >"$first_run_inbox/.partial-ticket-parking.txt"
mv "$first_run_inbox/.partial-ticket-parking.txt" "$first_run_inbox/ticket-parking.txt"
wait_for_count "inbox failed" 1
rm "$first_run_inbox/ticket-parking.txt"
# The files land one at a time, each once the one before is stored, so that
# the rows' order (newest first) never hangs on how long each one takes to read.
drop="$first_run_root/.a-deposer"
mkdir -p "$drop"
make_files "$drop"
stored=1
for name in note-pressing.txt scan-casse.pdf IMG_2041.heic energie-ouest-facture-mars-2026-client-004512.pdf; do
  mv "$drop/$name" "$first_run_inbox/$name"
  stored=$((stored + 1))
  wait_for_count "inbox failed" "$stored"
done
rmdir "$drop"
focus_window "$main_window"

inbox_row 1
shot inbox-preview-pdf
inbox_row 2
shot inbox-preview-heic-photo
inbox_row 4
shot inbox-preview-damaged-pdf
inbox_row 5
shot inbox-preview-latin1-text
inbox_row 3
shot inbox-preview-vanished-file

inbox_row 2
form_field 128 "3,8O"
shot inbox-form-problem

# A long vendor: the file name under "Sera rangé sous" breaks between words,
# never inside the amount, on two lines shortened in the middle. The vendor
# field is the one above the amount.
form_field 128 "278,80"
key shift+Tab ctrl+a BackSpace
type_text "Association sportive du quartier - saison 2026 - buvette du tournoi de printemps"
shot inbox-form-long-destination

inbox_row 1
form_field 128 "84,20"
key ctrl+Return
wait_for_count filed 1
shot inbox-after-validation
