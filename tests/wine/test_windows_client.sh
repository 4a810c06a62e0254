#!/usr/bin/env bash
# The Windows client as a user runs it, under Wine on a private X server with the windows
# platform: logs in through its window to the Linux demo server, shows its alert windows on
# the first start and fills them, ends with the main window's close box, and leaves its
# settings in Wine's registry, under the current user's key. Then TLS: started again against a
# Linux demo server that speaks TLS, it logs in only when the user trusts the server's authority.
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

# TLS through the Windows build's own backend (Schannel; under Wine it rests on GnuTLS): the
# Linux demo server speaks TLS with a certificate signed by an authority made for the test,
# put into the user's trusted root store as a Windows user would install it. With another
# authority of the same name there, the client must not log in; with the right one it logs in
# and pings. (Wine's chain engine leaves out the certificates that "tls ca file" hands to it,
# so that key is not what this test uses; docs/WINDOWS.md.)
tls=$scratch/tls
mkdir -p "$tls"
make_tls() {
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  (cd "$tls" &&
    for ca in ca other; do
      openssl req -x509 "${ec[@]}" -keyout $ca.key -out $ca.pem -days 2 -subj "/CN=Vesk Test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign || return 1
    done &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext &&
    openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=localhost &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -out server.pem -extfile server.ext) > "$tls/openssl.log" 2>&1
}
# The user's root store in the registry: one key per certificate, named by its SHA-1
# thumbprint, whose Blob holds the certificate as property 32 (id, 1, length, DER bytes).
roots='HKCU\Software\Microsoft\SystemCertificates\Root\Certificates'
trust_root() { # PEM: the only authority of the test in the user's root store
  local der length thumb
  [ -n "${trusted:-}" ] && wine reg delete "$roots\\$trusted" /f > /dev/null 2>&1
  der=$(openssl x509 -in "$1" -outform DER | od -An -v -tx1 | tr -d ' \n')
  length=$(printf '%08x' $((${#der} / 2)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
  trusted=$(openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  wine reg add "$roots\\$trusted" /v Blob /t REG_BINARY /d "2000000001000000$length$der" /f > /dev/null
}
tls_logged_in() { grep -q '\["command","login"\],\["username","joe"\]' "$tls_log"; }
tls_login() { # runs the client with TLS on and types the login, three times at most
  local run=$scratch/run-tls-$1 attempt
  mkdir -p "$run"
  awk -v a="address=localhost:$tls_port" '/^address=/ { print a; print "tls=1"; next } { print }' \
    demo/Vesk.ini > "$run/Vesk.ini"
  (cd "$run" && exec wine "$win/vesk-client.exe" > "$run/client.out" 2> "$run/client.err") &
  tls_client=$!
  session_pids+=("$tls_client")
  wait_for 600 find_window '^Vesk Demo 1\.1\.' || { fail "no main window appeared with TLS on"; return 1; }
  tls_main=$window
  # The alert windows come after the main window; typing before they are shown can be lost.
  wait_for 100 find_window '^QuickStrike$'
  for attempt in 1 2 3; do
    xdotool windowraise "$tls_main"
    sleep 0.3
    # With TLS the window shows a second health line above the fields.
    type_login "$tls_main" joe secret 13
    if wait_for 100 tls_logged_in; then return 0; fi
  done
}
tls_close() {
  click_close_box "$tls_main"
  wait_for 200 eval '! kill -0 "$tls_client" 2> /dev/null' || fail "the client with TLS on did not end after the close box"
}
if ! make_tls; then
  fail "openssl could not make the test certificates"; cat "$tls/openssl.log" >&2
else
  tls_log=$scratch/server-tls.log
  "$linux/vesk-demo-server" --listen 127.0.0.1 --port 0 --seed 7 \
    --tls-cert "$tls/server.pem" --tls-key "$tls/server.key" > "$tls_log" 2> "$tls_log.err" &
  session_pids+=($!)
  wait_for 100 grep -qs '^listening on 127\.0\.0\.1:' "$tls_log" || die "the Linux demo server did not start with TLS"
  tls_port=$(head -n 1 "$tls_log" | sed 's/.*://')
  trust_root "$tls/other.pem"
  if tls_login other; then
    if tls_logged_in; then
      fail "logged in over TLS although the certificate's authority is not trusted"
    else
      pass "over TLS, a certificate from an authority the user does not trust is refused"
    fi
    tls_close
  fi
  trust_root "$tls/ca.pem"
  if tls_login ca; then
    if tls_logged_in && wait_for 100 grep -q '\["command","ping"\]' "$tls_log"; then
      pass "logged in over TLS to a server whose authority the user trusts, and pings"
    else
      fail "no login over TLS reached the demo server"; cat "$scratch/run-tls-ca/client.err" >&2
    fi
    tls_close
  fi
fi

if [ $failures -ne 0 ]; then
  echo "windows client test: $failures failure(s)"
  exit 1
fi
echo "windows client test: all passed"
