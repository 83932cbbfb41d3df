# Sourced by the scripts that run Windows programs under Wine against
# pellor-antenna processes built for Linux. Needs `antenna` (its path) and
# WINEPREFIX. Makes `work`, a fresh folder for the antennas' output and the
# script's own files; at the script's exit (end_antennas) the antennas it
# started end, their links go and the folder with them.
pids=()
links=()
work=$(mktemp -d)

# start_antenna NAME NUMBER SWITCHES...: the antenna's terminal becomes the
# prefix's COM<NUMBER>; its output goes to $work/NAME.out and NAME.err.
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
  ln -sfn "$path" "$WINEPREFIX/dosdevices/com$number"
  links+=("$WINEPREFIX/dosdevices/com$number")
}

# Ends everything started here and takes the links away.
stop_antennas() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "${links[@]}"
}

# What the script's exit does unless the script traps it otherwise.
end_antennas() {
  stop_antennas
  rm -rf "$work"
}
trap end_antennas EXIT
