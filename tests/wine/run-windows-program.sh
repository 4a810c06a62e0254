#!/usr/bin/env bash
# Runs a program of the Windows build under Wine, as ctest does for every Windows suite:
#   run-windows-program.sh QT_BIN PREFIX PROGRAM.exe [ARGUMENTS...]
# QT_BIN is the cross Qt's bin folder (its DLLs; the plugins and fonts are found from there),
# PREFIX the Wine prefix the suites share. The prefix is made on first use, under a lock, so
# that suites started in parallel find it ready.
#
# Wine hands no environment variable whose name begins with QT_ to a Windows program, so the
# suites' settings live in the prefix's HKCU\Environment, which Wine does hand on:
#   QT_QPA_PLATFORM=offscreen   no display needed;
#   QT_FORCE_STDERR_LOGGING=1   QtTest's log and qDebug/qWarning on stderr (without a console
#                               they would go to OutputDebugString and vanish);
#   QT_QPA_FONTDIR              the machine's DejaVu fonts (fonts-dejavu-core and -extra), the
#                               same the Linux suites see; offscreen, Qt on Windows reads fonts
#                               from this one folder only.
set -euo pipefail
qt_bin=$1
prefix=$2
shift 2

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="Z:${qt_bin//\//\\}"

if [ ! -f "$prefix/.vesk-ready-2" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9> "$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.vesk-ready-2" ]; then
    rm -rf "$prefix"
    # Made without a display; the suites draw offscreen only.
    env -u DISPLAY wineboot --init > /dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f > /dev/null
    wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f > /dev/null
    wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /t REG_SZ /d 'Z:\usr\share\fonts\truetype\dejavu' /f > /dev/null
    touch "$prefix/.vesk-ready-2"
  fi
  exec 9>&-
fi
# Without a display, so that this prefix's wineserver never holds one that goes away.
exec env -u DISPLAY wine "$@"
