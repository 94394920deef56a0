# Download: a database selected by typing its name, Ctrl+D, the folder
# typed into the folder chooser, Return; the file is in the folder and no
# window is left open.
flow_run() {
  mkdir -p "$W/dl"
  select_row MemoDB
  key ctrl+d
  wait_modal '.+'
  enter_text "$W/dl"
  key Return
  wait_file "$W/dl/MemoDB.PDB"
  wait_no_modal
}
