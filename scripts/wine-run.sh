#!/usr/bin/env bash
# wine-run.sh <prefix> <program.exe> [args...]
# Runs a Windows program under Wine in the given prefix, making the prefix on
# first use. CMake uses it as the emulator of the Windows build, so test
# discovery and ctest both come through here.
set -euo pipefail
prefix="$1"
shift

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
[ -x "$loader" ] || loader="$(command -v wine64 || command -v wine)"
[ -x "$server" ] || server="$(command -v wineserver)"

# A persistent server started apart with its output on /dev/null: a server
# that wine starts on demand inherits the caller's pipes and holds them open
# long after the program ends, and ctest waits for them. Long-lived processes
# (the server, the services wineboot starts) get the lock's descriptor
# closed, or they would hold the lock for good.
start_server() {
  mkdir -p "$prefix"
  "$server" -p </dev/null >/dev/null 2>&1 9>&- || true
}

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      start_server
      "$loader" wineboot -i </dev/null >/dev/null 2>&1 9>&-
      # A crashing test must die at once, not wait on the debugger.
      "$loader" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1 9>&-
      "$loader" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1 9>&-
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
start_server
exec "$loader" "$@"
