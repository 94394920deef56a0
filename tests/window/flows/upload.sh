# Upload: Ctrl+U, the file typed into the file dialog, Return; the database
# is on the handheld and in the list.
flow_setup() {
  mkdir -p "$W/files"
  cp "$here/../data/palmdata/doc_short_compressed.pdb" "$W/files/note.pdb"
}

flow_run() {
  key ctrl+u
  wait_modal '.+'
  enter_text "$W/files/note.pdb"
  key Return
  wait_no_modal
  wait_row 'Short Note'
  poll handheld_has 'Short Note' || fail "the handheld has no \"Short Note\""
}
