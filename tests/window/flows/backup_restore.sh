# Backup and restore: Special > Backup with the folder typed into the
# options dialog, Start; a database deleted with the Delete key; Special >
# Restore from the same folder, Start; the database is back in the list and,
# after Disconnect (the handheld keeps its state when the session ends), on
# the handheld.
no_row() { ! probe_has "row=$1"; }

# Closes the message box that says $1 (its text as a regex) with Return.
close_box() {
  wait_modal 'Tallowmere'
  wait_probe "modal_text=$1" || fail "the box says: $(grep '^modal_text' "$W/probe")"
  key Return
  wait_no_modal
}

flow_run() {
  key alt+s b
  wait_modal 'Backup options:'
  enter_text "$W/backup"
  key Return
  close_box 'Backup successfull completed!'
  wait_file "$W/backup/MemoDB.PDB"
  wait_file "$W/backup/BACKUP.INI"

  select_row MemoDB
  key Delete
  wait_modal 'Confirmation:'
  key alt+y
  wait_no_modal
  poll no_row MemoDB || fail "MemoDB stays in the list"
  poll eval '! handheld_has MemoDB' || fail "MemoDB stays on the handheld"

  wait_idle
  key alt+s r
  wait_modal 'Restore options'
  enter_text "$W/backup"
  key Return
  close_box 'Restore successfull completed!'
  wait_row MemoDB
  wait_idle
  key ctrl+q
  wait_probe 'connected=0' || fail "not disconnected"
  poll handheld_has MemoDB || fail "the handheld has no MemoDB: $(ls "$W/state/ram")"
}
