# The clipboard with another program of the desktop: rows copied with Ctrl+C
# are pasted there as files with the bytes `tallow-cli fetch` saves; files copied
# there are installed with Ctrl+V.
flow_setup() {
  mkdir -p "$W/files"
  cp "$here/../data/palmdata/doc_short_compressed.pdb" "$W/files/note.pdb"
}

flow_handheld() { cli_fetch MemoDB "$W/fetched"; }

flow_run() {
  select_row MemoDB
  key ctrl+c
  QT_QPA_PLATFORM=xcb "$build/tests/desktop_peer" paste "$W/pasted" >"$W/peer-paste.log" 2>&1 || fail "nothing to paste: $(cat "$W/peer-paste.log")"
  grep -q '/MemoDB.PDB$' "$W/pasted" || fail "pasted: $(cat "$W/pasted")"
  cmp "$W/pasted.d/MemoDB.PDB" "$W/fetched/MemoDB.PDB" || fail "the pasted file differs from tallow-cli fetch"
  wait_idle

  start_bg "$W/peer-copy.log" env QT_QPA_PLATFORM=xcb "$build/tests/desktop_peer" copy "$W/files/note.pdb"
  poll grep -q copied "$W/peer-copy.log" || fail "the other program does not take the clipboard"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  key ctrl+v
  wait_row 'Short Note'
  poll handheld_has 'Short Note' || fail "the handheld has no \"Short Note\""
}
