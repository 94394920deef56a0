# Drag and drop with another program of the desktop: a database dragged out
# of the list arrives as a file with the bytes `tallow-cli fetch` saves; a file
# dragged onto the list is installed on the handheld.
flow_setup() {
  mkdir -p "$W/files"
  cp "$here/../data/palmdata/doc_short_compressed.pdb" "$W/files/note.pdb"
}

flow_handheld() { cli_fetch MemoDB "$W/fetched"; }

peer_window() { xdotool search --onlyvisible --name "^desktop_peer $1\$" | head -1 | grep .; }

# start_peer MODE ARG ROW: the other program's window, placed right of the
# main window, ROW (0, 1) peer windows down from its top, so that neither
# covers the list nor the other; PEER_X, PEER_Y: the middle of it.
start_peer() {
  start_bg "$W/peer-$1.log" env QT_QPA_PLATFORM=xcb "$build/tests/desktop_peer" "$1" "$2"
  poll peer_window "$1" >/dev/null || fail "no desktop_peer $1 window"
  PEER=$(peer_window "$1")
  local mx my mw mh pw ph
  read -r mx my mw mh < <(window_box "$WID")
  read -r _ _ pw ph < <(window_box "$PEER")
  # The gap leaves room for both windows' frames.
  local x=$((mx + mw + 24)) y=$((my + $3 * (ph + 60)))
  xdotool windowmove --sync "$PEER" "$x" "$y"
  read -r x y pw ph < <(window_box "$PEER")
  [ "$x" -ge $((mx + mw)) ] || fail "desktop_peer $1 at $x $y covers the main window ($mx $my ${mw}x$mh)"
  PEER_X=$((x + pw / 2)) PEER_Y=$((y + ph / 2))
}

# drag X0 Y0 X1 Y1: presses the left button at X0 Y0, moves in steps to X1 Y1
# and lets go there. The steps are paced, not synchronised: while a drag
# holds the pointer, xdotool's --sync waits long for each step.
drag() {
  xdotool mousemove --sync "$1" "$2" mousedown 1
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 10)) $(($2 + ($4 - $2) * i / 10))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}

selected_at() { sed -n 's/^selected_at=//p' "$W/probe" | grep .; }

flow_run() {
  start_peer target "$W/dropped" 0
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  select_row MemoDB
  poll selected_at >/dev/null || fail "no position of the selected row"
  read -r x y < <(selected_at)
  drag "$x" "$y" $PEER_X $PEER_Y
  wait_file "$W/dropped"
  grep -q '/MemoDB.PDB$' "$W/dropped" || fail "dropped: $(cat "$W/dropped")"
  cmp "$W/dropped.d/MemoDB.PDB" "$W/fetched/MemoDB.PDB" || fail "the dragged file differs from tallow-cli fetch"

  start_peer source "$W/files/note.pdb" 1
  # Onto the list's empty part below the rows.
  local mx my mw mh
  read -r mx my mw mh < <(window_box "$WID")
  drag $PEER_X $PEER_Y $((mx + mw / 2)) $((my + mh - 80))
  wait_row 'Short Note'
  poll handheld_has 'Short Note' || fail "the handheld has no \"Short Note\""
}
