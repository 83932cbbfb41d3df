#!/usr/bin/env bash
# pellor-flash.exe under Wine downloads one image into two pellor-antenna
# processes built for Linux at once, byte for byte, and --list shows both
# ports. Each antenna's pseudo-terminal is linked as a COM<n> device of the
# Wine prefix named by WINEPREFIX. The image lies in a folder of the name
# given, "firmware" unless another is; a name in Chinese shows that the
# command line is read in UTF-16, not in the ANSI code page.
# Usage: run_flash_against_antennas.sh PELLOR-FLASH.exe PELLOR-ANTENNA [FOLDER-NAME]
set -euo pipefail
flash=$1
antenna=$2
folder_name=${3:-firmware}
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
read -r -a ports <<<"${PELLOR_TEST_FLASH_PORTS:-31 32}"

source "$(dirname "$0")/wine_antennas.sh"

fail() {
  echo "FAILED: $*"
  for file in "$work"/*.out "$work"/*.err; do
    [ -f "$file" ] && { echo "--- $(basename "$file")"; grep -v '^frame' "$file" | tail -20; }
  done
  exit 1
}

folder="$work/$folder_name"
mkdir "$folder"
image="$folder/K15hostfrimwareV3.bin"
head -c 70001 /dev/urandom >"$image"
for number in "${ports[@]}"; do start_antenna "antenna$number" "$number" --image "$work/received$number.bin" --once; done

export LC_ALL=C.UTF-8  # how Wine reads the command line's bytes
status=0
wine "$flash" --list >"$work/list.out" 2>"$work/list.err" || status=$?
[ "$status" -eq 0 ] || fail "--list ended with $status"
for number in "${ports[@]}"; do
  grep -q "^COM$number	" "$work/list.out" || fail "--list does not show COM$number"
done
echo "--list:"
cat "$work/list.out"

windows_image="Z:${image//\//\\}"
wine "$flash" --product K15 --port "COM${ports[0]}" --port "COM${ports[1]}" --yes "$windows_image" \
  >"$work/flash.out" 2>"$work/flash.err" || status=$?
cat "$work/flash.out"
[ "$status" -eq 0 ] || fail "pellor-flash ended with $status"

for number in "${ports[@]}"; do
  for ((tries = 0; tries < 500; tries++)); do
    cmp -s "$image" "$work/received$number.bin" && break
    sleep 0.02
  done
  cmp "$image" "$work/received$number.bin" || fail "COM$number received another image"
done
echo "2 passed, 0 failed"
