#!/usr/bin/env bash
# wine-run.sh <prefix> <program.exe> [args...]
# wine-run.sh <prefix> --prepare
# Runs a Windows program under Wine in the given prefix, making the prefix on
# first use. CMake uses it as the emulator of the Windows build, so test
# discovery and ctest both come through here. --prepare only makes the
# prefix; build.sh calls it before the build, so no test run or discovery
# (which have time limits) ever makes it.
set -euo pipefail
prefix="$(realpath -m "$1")"
shift

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
[ -x "$loader" ] || loader="$(command -v wine64 || command -v wine)"
[ -x "$server" ] || server="$(command -v wineserver)"

# Debian's Wine comes without its preloader, so now and then address-space
# randomisation leaves something where Wine must map its fixed shared page,
# and the program ends at once with status 1 and no output ("failed to map
# the shared user data"). So the loader runs without randomisation, where
# the machine allows a process to ask for that; every loader call goes
# through `wine`.
wine=("$loader")
if setarch "$(uname -m)" -R true </dev/null >/dev/null 2>&1; then
  wine=(setarch "$(uname -m)" -R "$loader")
fi

# A persistent server started apart with its output on /dev/null: a server
# that wine starts on demand inherits the caller's pipes and holds them open
# long after the program ends, and ctest waits for them. The first program a
# fresh server runs also starts the prefix's services (services.exe and the
# rest), which keep that program's stderr for as long as the server lives;
# so a quiet program of ours goes first, and callers wait on the lock until
# it is done. `wineserver -p` says 0 only when it started a new server.
# Long-lived processes get the lock's descriptor closed, or they would hold
# the lock for good.
start_server() {
  (
    flock 9
    if "$server" -p </dev/null >/dev/null 2>&1 9>&-; then
      "${wine[@]}" reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$prefix.lock"
}

# The prefix is made beside its place and moved in only when whole: a making
# cut short (a killed process) leaves only the side folder, which the next
# attempt throws away, never a half prefix that later runs would trust.
make_prefix() {
  local new="$prefix.new" log="$prefix.log"
  WINEPREFIX="$new" "$server" -k </dev/null >/dev/null 2>&1 9>&- || true
  rm -rf "$new"
  mkdir -p "$new"
  local status=0
  (
    export WINEPREFIX="$new" WINEDEBUG=fixme-all
    # wineboot's own status is not trusted either way (a missing 32-bit
    # part fails it on some machines while the prefix is fine); the reg
    # calls after it are real programs run in the new prefix, and they must
    # succeed. (|| inside this block switches off set -e, so they are
    # chained.)
    "${wine[@]}" wineboot -i || echo "wineboot -i ended with status $?"
    # A crashing test must die at once, not wait on the debugger.
    "${wine[@]}" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f &&
    "${wine[@]}" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f &&
    # The registry reaches the disk when the server ends.
    "$server" -w
  ) </dev/null >"$log" 2>&1 9>&- || status=$?
  if [ "$status" -ne 0 ]; then
    {
      echo "wine-run.sh: making the Wine prefix $prefix failed (status $status); Wine said:"
      cat "$log"
      echo "(machine: $(uname -srm); user $(id -u); prefix folder on: $(findmnt -n -o FSTYPE,OPTIONS -T "$(dirname "$prefix")" 2>/dev/null))"
    } >&2
    return "$status"
  fi
  rm -rf "$prefix"
  mv "$new" "$prefix"
}

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      make_prefix
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
export WINEPREFIX="$prefix"
start_server
[ "${1:-}" = "--prepare" ] && exit 0
exec "${wine[@]}" "$@"
