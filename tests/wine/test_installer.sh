#!/usr/bin/env bash
# The Windows installer as a user runs it, under Wine on a private X server: a silent install
# (/S) puts the programs, Qt's DLLs and plugins and the demo where the Start-menu entries
# point, and the example Vesk.ini in the user's folder; the demo entry starts the demo server
# and the client, which logs in through its window; the uninstaller removes what was
# installed and leaves the user's own files.
#
#   tests/wine/test_installer.sh INSTALLER.exe
#
# VESK_KEEP_SCRATCH=1 keeps the scratch folder (the prefix, the logs) for a look afterwards.
set -uo pipefail
cd "$(dirname "$0")/../.."
installer=$(realpath "${1:?usage: test_installer.sh INSTALLER.exe}")
scratch=$(mktemp -d /tmp/vesk-wine-installer.XXXXXX)
failures=0
fail() { echo "installer test: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "installer test: ok: $*"; }
die() { echo "installer test: FAIL: $*" >&2; exit 1; }
source tests/wine/wine-session.sh
trap 'wine_session_stop; [ -n "${VESK_KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT

# No Qt on WINEPATH: the installed programs must find everything beside themselves.
wine_session_start "$scratch" ""
unix_path() { winepath -u "$1" 2> /dev/null | tr -d '\r'; }
windows_folder() { wine cmd /c echo "%$1%" 2> /dev/null | tr -d '\r'; }
local_appdata=$(unix_path "$(windows_folder LOCALAPPDATA)")
appdata=$(unix_path "$(windows_folder APPDATA)")
[ -d "$local_appdata" ] && [ -d "$appdata" ] || die "the prefix has no user folders"
instdir=$local_appdata/Programs/Vesk
menu="$appdata/Microsoft/Windows/Start Menu/Programs/Vesk"

wine "$installer" /S > "$scratch/install.out" 2>&1
code=$?
[ $code -eq 0 ] && pass "silent install of $(basename "$installer") ended with status 0" ||
  fail "the silent install ended with status $code"

missing=0
for f in vesk-client.exe vesk-demo-server.exe vesk-link-listen.exe vesk-demo.exe uninstall.exe \
         Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll libstdc++-6.dll libgcc_s_seh-1.dll \
         libwinpthread-1.dll zlib1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
         tls/qschannelbackend.dll examples/Vesk.ini demo/Vesk.ini; do
  [ -s "$instdir/$f" ] || { fail "$f is not in $instdir"; missing=1; }
done
[ $missing -eq 0 ] && pass "programs, Qt's DLLs and plugins, the examples and the demo are in $instdir"
if cmp -s "$appdata/Vesk/Vesk.ini" packaging/Vesk.ini; then
  pass "the example Vesk.ini is in the user's folder $appdata/Vesk"
else
  fail "no example Vesk.ini in $appdata/Vesk"
fi

# Each entry's target, as the shortcut holds it, is an installed file.
target_of() { { strings "$1"; strings -e l "$1"; } | grep -o -m1 -i '[A-Z]:\\.*\.\(exe\|cmd\)$'; }
for entry in "Vesk" "Vesk (demo)" "Uninstall Vesk"; do
  lnk=$menu/$entry.lnk
  if [ ! -f "$lnk" ]; then fail "no Start-menu entry \"$entry\""; continue; fi
  target=$(target_of "$lnk")
  if [ -n "$target" ] && [ -f "$(unix_path "$target")" ]; then
    pass "the entry \"$entry\" points at $target, which is installed"
  else
    fail "the entry \"$entry\" points at '$target', which is not installed"
  fi
done

# The demo entry, as the Start menu runs it: the demo server and the client, which logs in.
demo_folder="$appdata/Vesk Demo"
(cd "$scratch" && wine start /unix "$menu/Vesk (demo).lnk" > "$scratch/demo.out" 2>&1)
if wait_for 600 find_window '^Vesk Demo 1\.1\.'; then
  main=$window
  log=$demo_folder/server.log
  logged_in() { grep -q '\["command","login"\],\["username","demo"\]' "$log" 2> /dev/null; }
  for attempt in 1 2 3; do
    type_login "$main" demo demo
    if wait_for 100 logged_in; then break; fi
  done
  if logged_in && wait_for 100 grep -q '\["command","ping"\]' "$log"; then
    pass "the demo entry's client logged in to its demo server (attempt $attempt)"
  else
    fail "the demo client did not log in"; tail -n 5 "$log" >&2
  fi
  port=$(head -n 1 "$log" | sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p')
  port_in_use() { ss -Hltn "sport = :$port" 2> /dev/null | grep -q .; }
  click_close_box "$main"
  if [ -n "$port" ] && wait_for 200 eval '! port_in_use'; then
    pass "closing the demo client stops the demo server"
  else
    fail "the demo server kept running"
  fi
else
  fail "the demo entry showed no main window"; cat "$scratch/demo.out" >&2
fi

# The uninstaller runs a copy of itself from the temporary folder and returns at once.
wine "$instdir/uninstall.exe" /S > "$scratch/uninstall.out" 2>&1
gone() { [ ! -e "$instdir" ] && [ ! -e "$menu" ]; }
if wait_for 300 gone; then
  pass "the uninstaller removed $instdir and the Start-menu entries"
else
  fail "left after uninstalling: $(find "$instdir" "$menu" 2> /dev/null | head -n 5 | tr '\n' ' ')"
fi
if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vesk' > /dev/null 2>&1; then
  fail "the uninstall entry is still in the registry"
fi
[ -f "$appdata/Vesk/Vesk.ini" ] && pass "the user's Vesk.ini stays" || fail "the uninstaller removed the user's Vesk.ini"

if [ $failures -ne 0 ]; then
  echo "installer test: $failures failure(s)"
  exit 1
fi
echo "installer test: all passed"
