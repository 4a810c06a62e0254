#!/usr/bin/env bash
# The Windows client as a user runs it, under Wine on a private X server with the windows
# platform: logs in through its window to the Linux demo server, shows its alert windows on
# the first start and fills them, ends with the main window's close box, and leaves its
# settings in Wine's registry, under the current user's key.
#
#   tests/wine/test_windows_client.sh BUILD_WINDOWS BUILD_LINUX [SCREENSHOT_FOLDER]
#
# With a screenshot folder, the main window logged in and every alert window are saved there
# as PNG files.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
win=$(realpath "${1:?usage: test_windows_client.sh BUILD_WINDOWS BUILD_LINUX [SCREENSHOTS]}")
linux=$(realpath "${2:?usage: test_windows_client.sh BUILD_WINDOWS BUILD_LINUX [SCREENSHOTS]}")
shots=${3:-}
scratch=$(mktemp -d /tmp/vesk-wine-client.XXXXXX)
failures=0
fail() { echo "windows client test: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "windows client test: ok: $*"; }
die() { echo "windows client test: FAIL: $*" >&2; exit 1; }
source tests/wine/wine-session.sh
trap 'wine_session_stop; rm -rf "$scratch"' EXIT

qt_prefix=$(sed -n 's/^Qt6_DIR:PATH=\(.*\)\/lib\/cmake\/Qt6$/\1/p' "$win/CMakeCache.txt")
[ -d "$qt_prefix/bin" ] || die "no cross Qt found through $win/CMakeCache.txt"
[ -f "$win/vesk-client.exe" ] || die "no $win/vesk-client.exe"
[ -x "$linux/vesk-demo-server" ] || die "no Linux demo server in $linux"

wine_session_start "$scratch" "$qt_prefix/bin"
log=$scratch/server.log
demo_server_start "$linux" "$log"

# The demo's configuration pointed at the server; no settings yet: a first start.
mkdir -p "$scratch/run"
sed "s/^address=.*/address=127.0.0.1:$demo_port/" demo/Vesk.ini > "$scratch/run/Vesk.ini"
(cd "$scratch/run" && exec wine "$win/vesk-client.exe" > "$scratch/client.out" 2> "$scratch/client.err") &
client=$!
session_pids+=("$client")

wait_for 600 find_window '^Vesk Demo 1\.1\.' || die "no main window appeared"
main=$window
pass "the main window \"$(xdotool getwindowname "$main")\" appeared"

# First start: every configured alert window is shown without a placement saved.
titles=("QuickStrike" "Bollinger Bands" "Symbols" "Points Top List" "Simple List" "Rook" "Wex Top List" "Tamber")
shown=0
for title in "${titles[@]}"; do
  if wait_for 100 find_window "^$title\$"; then shown=$((shown + 1)); else fail "alert window \"$title\" not shown at the first start"; fi
done
[ $shown -eq ${#titles[@]} ] && pass "all ${#titles[@]} alert windows shown at the first start"

logged_in() { grep -q '\["command","login"\],\["username","joe"\]' "$log"; }
for attempt in 1 2 3; do
  type_login "$main" joe secret
  if wait_for 100 logged_in; then break; fi
done
if logged_in && wait_for 100 grep -q '\["command","ping"\]' "$log"; then
  pass "logged in through the window to the Linux demo server, which it pings (attempt $attempt)"
else
  fail "no login and ping reached the demo server"; tail -n 5 "$log" >&2; cat "$scratch/client.err" >&2
fi
grep -q '\["command","add_alert_category"\],\["category","quickstrike"\]' "$log" ||
  fail "no subscription to the QuickStrike category"

# The QuickStrike window fills with rows: its lower part, empty at first, shows many colours.
if find_window '^QuickStrike$'; then
  quick=$window
  filled() { [ "$(rows_colours "$quick")" -gt 8 ]; }
  if wait_for 200 filled; then pass "the QuickStrike window fills with rows"; else fail "the QuickStrike window stayed empty"; fi
fi

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  sleep 3 # a few more alerts in every window
  # Taken with the feed held, so that no window is caught half repainted, and within a few
  # seconds, before the silence makes the windows stale.
  kill -STOP "$demo_pid"
  sleep 0.3
  # The main window lies over some of the others: each is raised before it is taken.
  shoot() { xdotool windowraise "$1"; sleep 0.2; import -window "$1" "$2"; }
  shoot "$main" "$shots/main-connection.png"
  for title in "${titles[@]}"; do
    find_window "^$title\$" && shoot "$window" "$shots/window-$(echo "$title" | tr 'A-Z ' 'a-z-').png"
  done
  kill -CONT "$demo_pid"
  pass "screenshots in $shots"
fi

# The close box ends the program, which writes its settings first.
click_close_box "$main"
ended() { ! kill -0 "$client" 2> /dev/null; }
if wait_for 200 ended; then
  wait "$client"; code=$?
  [ $code -eq 0 ] && pass "the close box ended the program with status 0" || fail "the program ended with status $code"
else
  fail "the program did not end after the close box"
fi

key='HKCU\Software\Quorvex\Dravin Alerts'
main_values=$(wine reg query "$key\\Main" 2> /dev/null | tr -d '\r')
if printf '%s\n' "$main_values" | grep -Eq '^ +User +REG_SZ +joe$' &&
   printf '%s\n' "$main_values" | grep -Eq '^ +FontSize +REG_DWORD +0x8$'; then
  pass "the user name and font are in Wine's registry under $key\\Main"
else
  fail "no user name or font under $key\\Main:"; printf '%s\n' "$main_values" >&2
fi
quick_values=$(wine reg query "$key\\Window:quickstrike" 2> /dev/null | tr -d '\r')
if printf '%s\n' "$quick_values" | grep -Eq '^ +Visible +REG_SZ +1$' &&
   printf '%s\n' "$quick_values" | grep -Eq '^ +Width +REG_DWORD +0x[0-9a-f]+$'; then
  pass "the QuickStrike window's placement is saved, visible"
else
  fail "no visible placement under $key\\Window:quickstrike:"; printf '%s\n' "$quick_values" >&2
fi

if [ $failures -ne 0 ]; then
  echo "windows client test: $failures failure(s)"
  exit 1
fi
echo "windows client test: all passed"
