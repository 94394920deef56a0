# Download: a database selected by typing its name, Ctrl+D, the folder
# typed into the folder chooser, Return; the file is in the folder and no
# window is left open.
flow_run() {
  mkdir -p "$W/dl"
  download_row MemoDB "$W/dl" MemoDB.PDB
}
