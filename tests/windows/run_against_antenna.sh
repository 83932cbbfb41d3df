#!/usr/bin/env bash
# Runs the Windows serial tests under Wine against pellor-antenna processes
# built for Linux: each antenna's pseudo-terminal is linked as a COM<n> device
# of the Wine prefix named by WINEPREFIX, and the test program is told which.
# Usage: run_against_antenna.sh TESTS.exe PELLOR-ANTENNA [test switches...]
set -euo pipefail
tests=$1
antenna=$2
shift 2
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
download_port=${PELLOR_TEST_DOWNLOAD_PORT:-21}
hangup_port=${PELLOR_TEST_HANGUP_PORT:-22}

source "$(dirname "$0")/wine_antennas.sh"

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
