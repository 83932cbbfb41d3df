#!/usr/bin/env bash
# Runs the Windows serial tests under Wine against pellor-antenna processes
# built for Linux: each antenna's pseudo-terminal is linked as a COM<n> device
# of the Wine prefix named by WINEPREFIX, and the test program is told which.
# Usage: run_against_antenna.sh TESTS.exe PELLOR-ANTENNA [test switches...]
set -euo pipefail
tests=$1
antenna=$2
shift 2
prefix=${WINEPREFIX:?WINEPREFIX must name the Wine prefix}
download_port=${PELLOR_TEST_DOWNLOAD_PORT:-21}
hangup_port=${PELLOR_TEST_HANGUP_PORT:-22}

work=$(mktemp -d)
pids=()
links=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "${links[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

# start_antenna NAME NUMBER SWITCHES...: the antenna's terminal becomes COM<NUMBER>.
start_antenna() {
  local name=$1 number=$2
  shift 2
  "$antenna" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  local path="" tries
  for ((tries = 0; tries < 1000; tries++)); do
    path=$(head -n 1 "$work/$name.out" 2>/dev/null || true)
    [[ $path == /dev/* ]] && break
    sleep 0.01
  done
  if [[ $path != /dev/* ]]; then
    echo "pellor-antenna ($name) printed no terminal" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
  ln -sfn "$path" "$prefix/dosdevices/com$number"
  links+=("$prefix/dosdevices/com$number")
}

start_antenna download "$download_port" --image "$work/received.bin"
start_antenna hangup "$hangup_port" --hang-up-after 2

# Wine's own services may outlive the program: its output goes through a
# file, so nobody holds the caller's pipe open.
status=0
PELLOR_TEST_DOWNLOAD_PORT=$download_port PELLOR_TEST_HANGUP_PORT=$hangup_port \
  PELLOR_TEST_RECEIVED_IMAGE="Z:${work//\//\\}\\received.bin" \
  wine "$tests" "$@" >"$work/tests.out" 2>&1 || status=$?
cat "$work/tests.out"
if [ "$status" -ne 0 ]; then
  for name in download hangup; do
    echo "--- pellor-antenna ($name) said:"
    cat "$work/$name.out" "$work/$name.err"
  done
fi
exit "$status"
