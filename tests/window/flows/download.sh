# Download: a database selected by typing its name, Ctrl+D, the folder
# typed into the folder chooser, Return; the file is in the folder, has the
# bytes the command line fetches, and no window is left open.
flow_handheld() { cli_fetch MemoDB "$W/fetched"; }

flow_run() {
  mkdir -p "$W/dl"
  download_row MemoDB "$W/dl" MemoDB.PDB
  cmp "$W/dl/MemoDB.PDB" "$W/fetched/MemoDB.PDB" || fail "the download differs from tallow-cli fetch"
}
