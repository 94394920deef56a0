# The session and the helpers of the real-window flows (sourced by
# run-x-flows; see its header for how to add a flow).

# Seconds a wait gives up after; slow machines (2 cores, a parallel test
# run) need the margin, fast ones never wait that long.
: "${XFLOWS_TIMEOUT:=30}"

PIDS=()
W=""
FLOW=""
SIM_ARGS=()

note() { echo "[$FLOW] $*"; }

fail() {
  echo "[$FLOW] FAILED: $*" >&2
  exit 1
}

# Polls `$@` every 0.1 s until it succeeds or $XFLOWS_TIMEOUT seconds pass.
poll() {
  local end=$((SECONDS + XFLOWS_TIMEOUT))
  while ! "$@" 2>/dev/null; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

start_bg() {  # start_bg LOG COMMAND...: runs it in the background, remembers its pid
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  PIDS+=($!)
}

stop_all() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do wait "${PIDS[i]}" 2>/dev/null; done
  PIDS=()
}

# ---- the X server -----------------------------------------------------------------

start_x() {
  command -v Xvfb >/dev/null || { note "SKIP: no Xvfb"; exit 77; }
  for tool in xdotool xprop; do
    command -v $tool >/dev/null || fail "$tool is missing (scripts/install-deps)"
  done
  # Servers started side by side can race for a display number; a server
  # that does not answer is replaced by a new one.
  local attempt
  for attempt in 1 2 3; do
    try_x && return 0
    local rc=$?
    stop_all
    [ $rc -eq 2 ] && fail "openbox does not start: $(tail -3 "$W/openbox.log")"
  done
  note "SKIP: no X server: $(tail -3 "$W/xvfb.log")"
  exit 77
}

# 0 running, 1 no X server, 2 no window manager.
try_x() {
  rm -f "$W/display"
  if [ -n "${XFLOWS_DISPLAY:-}" ]; then
    start_bg "$W/xvfb.log" Xvfb ":$XFLOWS_DISPLAY" -screen 0 1280x800x24 -nolisten tcp
    echo "$XFLOWS_DISPLAY" >"$W/display"
  else
    # Xvfb picks a free display and writes its number.
    exec 3>"$W/display"
    start_bg "$W/xvfb.log" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp
    exec 3>&-
  fi
  XFLOWS_TIMEOUT=10 poll test -s "$W/display" || return 1
  export DISPLAY=":$(head -1 "$W/display")"
  XFLOWS_TIMEOUT=10 poll xdpyinfo_ok || return 1
  command -v openbox >/dev/null || return 0
  start_bg "$W/openbox.log" openbox
  XFLOWS_TIMEOUT=10 poll wm_running && return 0
  grep -q "Failed to open the display" "$W/openbox.log" && return 1
  return 2
}

xdpyinfo_ok() { xprop -root >/dev/null; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# ---- the handheld and the program -----------------------------------------------------

start_handheld() {
  start_bg "$W/palmsim.log" "$build/bin/palmsim" --pty-link "$W/pty" --state "$W/state" \
    --sessions 0 --pause 200 "${SIM_ARGS[@]}"
  poll test -e "$W/pty" || fail "palmsim did not start: $(cat "$W/palmsim.log")"
}

# Where the window opens: left top right bottom, as the program stores it.
MAIN_POSITION="0010 0040 0769 0599"

start_program() {
  mkdir -p "$W/home/config/orbelan" "$W/run"
  chmod 700 "$W/run"
  # The handheld's pty as the line; no first-start dialog, no auto-disconnect;
  # the window not maximised, at the left of the screen, with room at its
  # right for another program's window (the drag and drop flow's).
  cat >"$W/home/config/orbelan/Tallowmere.ini" <<EOF
[connection]
device="$W/pty"

[options]
FirstStart=1
position="$MAIN_POSITION"
maximized=0

[option]
autodisconnect=0
EOF
  TALLOW_HOME="$W/home" XDG_RUNTIME_DIR="$W/run" TALLOW_WINDOW_PROBE="$W/probe" \
    QT_QPA_PLATFORM=xcb start_bg "$W/tallow.log" "$build/bin/tallow"
  poll main_window >/dev/null || fail "no window"
  WID=$(main_window)
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1 || xdotool windowfocus --sync "$WID"
  wait_probe 'connected=1' || fail "not connected"
  wait_probe 'row=.*' || fail "no list"
}

# window_box WINDOW: "X Y WIDTH HEIGHT" of it on the screen.
window_box() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
  echo "$X $Y $WIDTH $HEIGHT"
}

main_window() { xdotool search --onlyvisible --name '^Tallowmere$' | head -1 | grep .; }

# ---- driving and checking ----------------------------------------------------------

# key KEYS...: xdotool key names (ctrl+d, Return, alt+f, Delete) to the
# focused window; type_text TEXT types it. Both return once the program has
# taken every key (the probe's keys= count), so what follows sees their
# effect: a key still queued could land in a dialog opened later.
key() {
  local before
  before=$(probe_keys)
  xdotool key --clearmodifiers --delay 50 "$@"
  wait_keys $((before + $#))
}
type_text() {
  local before
  before=$(probe_keys)
  xdotool type --clearmodifiers --delay 20 -- "$1"
  wait_keys $((before + ${#1}))
}
probe_keys() { sed -n 's/^keys=//p' "$W/probe"; }
keys_taken() { [ "$(probe_keys)" -ge "$1" ]; }
wait_keys() { poll keys_taken "$1" || fail "the program took $(probe_keys) keys, not $1"; }
# enter_text TEXT: replaces the text of the focused line edit (a dialog's file
# name field) by TEXT and waits until the window has all of it; keys typed
# before a field has the focus would be lost.
enter_text() {
  wait_probe 'focus=QLineEdit' || fail "no text field has the focus"
  local i
  for i in 1 2 3; do
    key ctrl+a BackSpace
    type_text "$1"
    wait_probe "focus_text=$(regex_quote "$1")" && return 0
  done
  fail "the text field does not take \"$1\" ($(grep '^focus_text' "$W/probe"))"
}
regex_quote() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

probe_has() { grep -qxE -- "$1" "$W/probe"; }
# wait_probe REGEX: a line of the probe matches REGEX as a whole.
wait_probe() { poll probe_has "$1"; }
wait_row() { wait_probe "row=$1" || fail "no row \"$1\" in the list"; }
# wait_modal REGEX: a modal window whose title matches is open (and has the
# keyboard focus).
wait_modal() {
  wait_probe "modal=$1" || fail "no window \"$1\" (probe: $(grep '^modal' "$W/probe"))"
  poll focused_is_modal || fail "the window \"$1\" does not get the keyboard"
}
focused_is_modal() { [ "$(xdotool getwindowfocus)" != "$WID" ]; }
no_modal() { ! grep -q '^modal=' "$W/probe"; }
wait_no_modal() {
  poll no_modal || fail "a window stays open: $(grep '^modal' "$W/probe" | tr '\n' ' ')"
}
# wait_idle: connected, no command running.
wait_idle() { wait_probe 'busy=0' && wait_probe 'connected=1'; }
wait_file() { poll test -s "$1" || fail "no file $1"; }
# download_row NAME FOLDER FILE: selects NAME, downloads it with Ctrl+D into
# FOLDER (typed into the folder chooser) and waits for FOLDER/FILE with no
# window left open.
download_row() {
  select_row "$1"
  key ctrl+d
  wait_modal '.+'
  enter_text "$2"
  key Return
  wait_file "$2/$3"
  wait_no_modal
}
# cli_fetch NAME FOLDER (in flow_handheld): what `tallow-cli fetch` saves of
# NAME from the flow's handheld, unconverted.
cli_fetch() {
  "$build/bin/tallow-cli" fetch "$1" --no-convert --port "$W/pty" --to "$2" \
    >"$W/fetch.log" 2>&1 || fail "tallow-cli fetch $1: $(cat "$W/fetch.log")"
}
# select_row NAME: types the name into the list (its search by first
# letters) until the probe shows NAME selected. A loaded machine can take
# the keys so far apart that the search starts again in the middle of the
# name; then the name is typed once more after the search's pause.
select_row() {
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  local i
  for i in 1 2 3; do
    type_text "$1"
    XFLOWS_TIMEOUT=2 wait_probe "selected=$(regex_quote "$1")" && return 0
    sleep 1  # the list's search forgets what was typed
  done
  fail "cannot select \"$1\" ($(grep '^selected' "$W/probe" | tr '\n' ' '))"
}
# The handheld's RAM databases as palmsim keeps them: state/ram/NNNN-NAME.pdb|prc
# (spaces of NAME as underscores).
handheld_has() { compgen -G "$W/state/ram/[0-9]*-${1// /_}.p[dr][bc]" >/dev/null; }

screenshot() {
  command -v xwd >/dev/null && command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null || return 0
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1" 2>/dev/null
}

# ---- one flow ------------------------------------------------------------------------

run_flow() {
  FLOW=$1
  local file="$here/flows/$FLOW.sh"
  [ -f "$file" ] || fail "no flow $file"
  W=$(mktemp -d "${TMPDIR:-/tmp}/xflow-$FLOW.XXXXXX")
  local keep="$build/Testing/xwindow/$FLOW"
  rm -rf "$keep"
  trap 'rc=$?; finish_flow $rc' EXIT
  unset -f flow_setup flow_handheld flow_run
  # shellcheck source=/dev/null
  source "$file"
  start_x
  if declare -F flow_setup >/dev/null; then flow_setup; fi
  start_handheld
  if declare -F flow_handheld >/dev/null; then flow_handheld; fi
  start_program
  local t0=$SECONDS
  flow_run
  note "passed ($((SECONDS - t0)) s)"
}

finish_flow() {
  local rc=$1
  trap - EXIT
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] && [ -n "$W" ]; then
    local keep="$build/Testing/xwindow/$FLOW"
    mkdir -p "$keep"
    screenshot "$keep/screen.png"
    cp -f "$W"/*.log "$W/probe" "$W/home/config/orbelan/Tallowmere.ini" "$keep/" 2>/dev/null
    echo "[$FLOW] left in $keep: screen.png, probe, logs" >&2
    echo "--- probe:" >&2
    cat "$W/probe" >&2 2>/dev/null
    echo "--- tallow.log:" >&2
    tail -20 "$W/tallow.log" >&2 2>/dev/null
  fi
  stop_all
  [ "${XFLOWS_KEEP:-0}" = 1 ] || rm -rf "$W"
  exit "$rc"
}
