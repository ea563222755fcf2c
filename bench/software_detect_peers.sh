#!/usr/bin/env bash
# software_detect against the programs it starts, side by side in one
# hyperfine run over one made-up machine (registry and drive stand-ins):
#   --help, --tag py3 and --find-python of software_detect, and the
#   "--version" of every registered interpreter on its own.
# The interpreters are the installed pyenv releases, linked into the drive
# map (BRIM_SD_PYENV_VERSIONS names their versions folder, default
# /root/.pyenv/versions); where a release is missing, a shell script that
# prints its version stands in and the output says so. The host's python3
# runs as a yardstick of an interpreter's start.
#
#   bench/software_detect_peers.sh <build dir> [runs]
set -euo pipefail
build="$(realpath "${1:-build/bench}")"
runs="${2:-300}"
prog="$build/software_detect"
[ -x "$prog" ] || { echo "no $prog: build it first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
reg="$work/registry"
drives="$work/drives"
mkdir -p "$reg/HKEY_CURRENT_USER" "$reg/HKEY_LOCAL_MACHINE" "$drives/C"

value() {  # value <hive> <key> <name> <text>
  local dir="$reg/$1/${2//\\//}"
  mkdir -p "$dir"
  printf 'REG_SZ\n%s' "$4" >"$dir/$3"
}

pyenv='C:\Users\dev\.pyenv\pyenv-win\versions'
real_root="${BRIM_SD_PYENV_VERSIONS:-/root/.pyenv/versions}"
commands=()
names=()
for v in 2.7.18 3.8.18 3.9.18 3.10.13 3.11.7; do
  exe="$pyenv\\$v\\python.exe"
  value HKEY_LOCAL_MACHINE "SOFTWARE\\Python\\PythonCore\\$v" DisplayName "Python $v"
  value HKEY_LOCAL_MACHINE "SOFTWARE\\Python\\PythonCore\\$v" Version "$v"
  value HKEY_LOCAL_MACHINE "SOFTWARE\\Python\\PythonCore\\$v\\InstallPath" ExecutablePath "$exe"
  host="$drives/C/${exe:3}"
  host="${host//\\//}"
  mkdir -p "$(dirname "$host")"
  if [ -x "$real_root/$v/bin/python" ]; then
    ln -s "$real_root/$v/bin/python" "$host"
    echo "interpreter $v: $real_root/$v/bin/python"
  elif [ "$v" = 2.7.18 ]; then
    echo "interpreter $v: a shell script stands in (no $real_root/$v/bin/python)"
    printf '#!/bin/sh\necho "Python %s" >&2\n' "$v" >"$host"
    chmod +x "$host"
  else
    echo "interpreter $v: a shell script stands in (no $real_root/$v/bin/python)"
    printf '#!/bin/sh\necho "Python %s"\n' "$v" >"$host"
    chmod +x "$host"
  fi
  names+=(-n "interpreter $v --version")
  commands+=("$host --version")
done
# The product's own entry, so tag mode reads the uninstall key too.
mkdir -p "$drives/C/Brim"
: >"$drives/C/Brim/uninstall.exe"
value HKEY_CURRENT_USER 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Brim' DisplayName Brim
value HKEY_CURRENT_USER 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Brim' InstallLocation 'C:\Brim'

export BRIM_SD_REGISTRY="$reg" BRIM_SD_DRIVES="$drives"
echo "find-python answers: $("$prog" --find-python)"
echo "threads: 1 per command, except --find-python, which asks its interpreters at the same time (one thread and one process each)"

args=(-N --warmup 20 --runs "$runs" --export-json "$work/runs.json"
      -n "software_detect --help" "$prog --help"
      -n "software_detect --tag py3" "$prog --tag py3"
      -n "software_detect --find-python" "$prog --find-python")
for i in "${!commands[@]}"; do
  args+=("${names[$((2 * i))]}" "${names[$((2 * i + 1))]}" "${commands[$i]}")
done
args+=(-n "python3 --version (host)" "/usr/bin/python3 --version")
hyperfine "${args[@]}"

/usr/bin/python3 - "$work/runs.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
med = {k: v["median"] for k, v in runs.items()}
help_ = med["software_detect --help"]
tag = med["software_detect --tag py3"]
find = med["software_detect --find-python"]
# The interpreters the search starts: those with a detector (2.7.18 and
# 3.10.13 have none).
probed = ["3.8.18", "3.9.18", "3.11.7"]
started = sum(med[f"interpreter {v} --version"] for v in probed)
print("\nmedians (ms): " + ", ".join(f"{k}: {v * 1e3:.2f}" for k, v in med.items()))
print(f"--tag py3 over --help: {tag / help_:.2f}x (goal <= 2x; 1 thread each)")
print(f"--find-python over the {len(probed)} probed interpreters' own --version, summed: {find / started:.2f}x "
      f"(goal <= 1.5x; the probes run at the same time)")
print(f"--find-python over one interpreter's --version (3.11.7): {find / med['interpreter 3.11.7 --version']:.2f}x")
PY
