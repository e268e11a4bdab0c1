# A large colour photograph (7200 x 5400 pixels) dropped into the inbox: the
# preview shows it in colour at the pane's width. Reading it (OCR of a
# picture without text) takes a while, hence the longer wait. The reading
# finds no text, so the photo is the newest of the failed documents: the
# first row after those waiting for review.
"$build_dir/tests/app/tavelo_screenshot_files" --photo "$first_run_inbox"
photo_count=$(( $(stored_count "inbox failed") + 1 ))
saved_timeout="$timeout_secs"
timeout_secs=180
wait_for_count "inbox failed" "$photo_count"
timeout_secs="$saved_timeout"
focus_window "$main_window"
inbox_row $(( $(stored_count inbox) + 1 ))
shot inbox-preview-colour-photo
