#!/bin/bash
# How much slower a station of three boards is than one board alone: the
# session `ped` then `report` through the real libusb stack on emulated
# boards, once on one board and once on three at once (a station session,
# --each-board), alternately, REPS times each; the medians and their ratio.
# The target: three boards take at most 1.5 times one board's time.
#
#   bash scripts/station-speed.sh [BUILD_DIR] [REPS]    (build, 5)
#
# Needs a build with the emulated board (-DUSB_TESTER_EMULATED_BOARD=ON or
# the tests). Run it on a quiet machine: the boards run in parallel.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
reps=${2:-5}
model=$here/models/healthy.txt
for program in "$build/tools/emulated_board" "$build/usb_tester"; do
  [ -x "$program" ] || { echo "station-speed.sh: $program is not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'ped\nreport\n' >"$work/session.txt"

# Seconds one station session takes on N boards, from start to exit.
station() {
  local n=$1 dir boards=() t0 t1
  dir=$work/$n-$RANDOM
  mkdir -p "$dir"
  # A pedestal run and its report are the whole session here.
  echo "scan_required 0" >"$dir/QA_LIMITS.txt"
  for i in $(seq "$n"); do boards+=(--board "SN-$i=$model"); done
  t0=$(date +%s.%N)
  (cd "$dir" && env -u DISPLAY "$build/tools/emulated_board" "${boards[@]}" -- \
    "$build/usb_tester" --batch "$work/session.txt" --each-board --database lab.sqlite >/dev/null 2>"$dir/table.txt") ||
    { echo "station-speed.sh: the session on $n boards failed:" >&2; cat "$dir/table.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{ printf "%.3f\n", $2 - $1 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one=() three=()
for r in $(seq "$reps"); do
  one+=("$(station 1)")
  three+=("$(station 3)")
done
m1=$(printf '%s\n' "${one[@]}" | median)
m3=$(printf '%s\n' "${three[@]}" | median)
ratio=$(echo "$m3 $m1" | awk '{ printf "%.2f", $1 / $2 }')
echo "ped + report through the emulated boards, median of $reps runs each (alternating):"
printf '| boards | seconds (each run) | median |\n|---|---|---|\n'
printf '| 1 | %s | %.2f |\n' "${one[*]}" "$m1"
printf '| 3 at once | %s | %.2f |\n' "${three[*]}" "$m3"
echo "three boards / one board: $ratio (target at most 1.5)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "station-speed.sh: target missed" >&2; exit 1; }
