#!/bin/bash
# Events per second through the real libusb stack on the emulated board: a
# bare client making a readout's transactions in a loop, then `run N` and
# `ped` in a batch and in the window (under a private X server). Each is
# timed from the board's own record, from its 20th readout to its last, so
# start-up counts in none of them.
#
#   bash scripts/emulated-rates.sh [BUILD_DIR] [EVENTS]    (build, 1000)
#
# Needs a build with the emulated board (-DUSB_TESTER_EMULATED_BOARD=ON or
# the tests), xvfb-run and xdotool.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
events=${2:-1000}
model=$here/models/healthy.txt
for program in "$build/tools/emulated_board" "$build/tools/bare_client" "$build/usb_tester"; do
  [ -x "$program" ] || { echo "emulated-rates.sh: $program is not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

reads() {
  local n
  n=$(grep -c '^in 0x86' "$1" 2>/dev/null) || true
  echo "${n:-0}"
}
now() { date +%s.%N; }

# Waits until the record holds `last` readouts and prints the events per
# second from the 20th to the last; 0 when they did not come within two minutes.
rate() {
  local record=$1 last=$2 first=20 t0 t1 polls=0
  until [ "$(reads "$record")" -ge $first ]; do
    sleep 0.01
    polls=$((polls + 1))
    [ $polls -lt 12000 ] || { echo 0; return; }
  done
  t0=$(now)
  until [ "$(reads "$record")" -ge "$last" ]; do
    sleep 0.02
    polls=$((polls + 1))
    [ $polls -lt 12000 ] || { echo 0; return; }
  done
  t1=$(now)
  echo "$last $first $t0 $t1" | awk '{ printf "%.1f", ($1 - $2) / ($4 - $3) }'
}

# bare | batch ENTRY COUNT
measure() {
  local dir=$work/$1-$RANDOM record
  mkdir -p "$dir"
  record=$dir/board.txt
  case $1 in
  bare)
    (cd "$dir" && "$build/tools/emulated_board" --model "$model" --record "$record" -- \
      "$build/tools/bare_client" "$3" >/dev/null 2>&1) &
    ;;
  batch)
    printf '%s\n' "$2" >"$dir/session.txt"
    (cd "$dir" && env -u DISPLAY "$build/tools/emulated_board" --model "$model" --record "$record" -- \
      "$build/usb_tester" --batch session.txt >/dev/null 2>&1) &
    ;;
  esac
  rate "$record" "$3"
  wait || true
}

# The window: typed as an operator would, in a private X server.
window() {
  local dir=$work/window-$RANDOM
  mkdir -p "$dir"
  # xvfb-run's shell drops exported functions: they go in with the script.
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$(declare -f reads now rate)"'
    set -e
    dir=$1; build=$2; model=$3; entry=$4; count=$5
    cd "$dir"
    "$build/tools/emulated_board" --model "$model" --record board.txt -- "$build/usb_tester" >/dev/null 2>&1 &
    for i in $(seq 200); do xdotool search --onlyvisible --name "^USB tester" >/dev/null 2>&1 && break; sleep 0.1; done
    w=$(xdotool search --onlyvisible --name "^USB tester" | head -1)
    xdotool windowfocus --sync "$w"
    xdotool type --delay 15 -- "$entry"
    xdotool key Return
    rate board.txt "$count"
    kill %1 2>/dev/null || true
    wait || true
  ' window "$dir" "$build" "$model" "$1" "$2"
}

echo "Events per second on the emulated board ($events events; ped: 300):"
bare=$(measure bare - "$events")
batchRun=$(measure batch "run $events" "$events")
windowRun=$(window "run $events" "$events")
batchPed=$(measure batch ped 300)
windowPed=$(window ped 300)
awk -v bare="$bare" -v br="$batchRun" -v wr="$windowRun" -v bp="$batchPed" -v wp="$windowPed" 'BEGIN {
  printf "  bare libusb client      %8.1f events/s\n", bare
  printf "  run, batch              %8.1f events/s  (%.2f of the bare client)\n", br, br / bare
  printf "  run, window             %8.1f events/s  (%.2f of the bare client, %.2f of the batch)\n", wr, wr / bare, wr / br
  printf "  ped, batch              %8.1f events/s  (%.2f of the bare client)\n", bp, bp / bare
  printf "  ped, window             %8.1f events/s  (%.2f of the bare client, %.2f of the batch)\n", wp, wp / bare, wp / bp
}'
