# Shared by the Wine tests that show windows (sourced, not run): a private Xvfb, a fresh Wine
# prefix that draws its own window frames (there is no window manager: without frames there
# would be no close box), the Linux demo server, and small waits.
#   wine_session_start SCRATCH QT_BIN    sets DISPLAY, WINEPREFIX, WINEPATH
#   demo_server_start LINUX_BUILD LOG    sets demo_port and demo_pid
#   wine_session_stop                    ends everything started here
# Callers define fail() and die().

session_pids=()

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1; shift
  local i
  for ((i = 0; i < tenths; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

wine_session_start() {
  local scratch=$1 qt_bin=$2
  exec 5> "$scratch/display"
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp > "$scratch/xvfb.log" 2>&1 &
  session_pids+=($!)
  exec 5>&-
  wait_for 100 test -s "$scratch/display" || die "Xvfb did not start"
  export DISPLAY=:$(head -n 1 "$scratch/display")
  export WINEPREFIX=$scratch/prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPATH=${qt_bin:+"Z:${qt_bin//\//\\}"}
  # Made with the display set: a wineserver that started without one would make every later
  # window fail while it lives.
  wineboot --init > "$scratch/wineboot.log" 2>&1 || die "wineboot failed"
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f > /dev/null ||
    die "cannot set up the Wine prefix"
  # qDebug and qWarning on stderr rather than into OutputDebugString.
  wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f > /dev/null
}

demo_server_start() {
  local linux_build=$1 log=$2
  "$linux_build/vesk-demo-server" --listen 127.0.0.1 --port 0 --seed 7 > "$log" 2> "$log.err" &
  demo_pid=$!
  session_pids+=($demo_pid)
  wait_for 100 grep -q '^listening on 127\.0\.0\.1:' "$log" || die "the Linux demo server did not start"
  demo_port=$(head -n 1 "$log" | sed 's/.*://')
}

wine_session_stop() {
  local p
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2> /dev/null
  for p in "${session_pids[@]}"; do kill "$p" 2> /dev/null || true; done
  for p in "${session_pids[@]}"; do wait "$p" 2> /dev/null || true; done
}

# The first X window whose name matches the pattern, in $window.
find_window() { window=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n 1); [ -n "$window" ]; }

# Logs in through the main window $1: user name, password (the fields are measured from the
# window's top left corner, Wine's frame included), Enter for the default button Login. $4,
# when given, is how far down the fields sit: with TLS or a proxy in Vesk.ini the window shows
# a second health line above them (13 pixels under Wine).
type_login() {
  local main=$1 user=$2 password=$3 y=$((119 + ${4:-0}))
  xdotool mousemove --window "$main" 120 $y click 1
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$user"
  xdotool mousemove --window "$main" 210 $y click 1
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$password"
  xdotool key Return
}

# Clicks the close box of the frame Wine draws: the rightmost button of the caption.
click_close_box() {
  local w=$1 width
  width=$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^WIDTH=//p')
  xdotool windowraise "$w"
  sleep 0.3
  xdotool mousemove --window "$w" $((width - 14)) 12 click 1
}

# How many colours the lower part of window $1 shows (a grid without rows shows one or two).
rows_colours() {
  import -window "$1" -gravity South -crop 100%x55%+0+0 +repage -format '%k' info: 2> /dev/null || echo 0
}
