#!/usr/bin/env bash
# Makes the README's pictures of the plot window: usb_tester_fake under a
# private X server, driven with xdotool, each view written by its own Save
# (Ctrl+S) and copied to docs/.
#   bash scripts/plot-screenshots.sh [path/to/usb_tester_fake]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/usb_tester_fake}")"
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$program"
fi

work="$(mktemp -d)"
cd "$work"
"$program" >stdout.txt 2>stderr.txt &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

window() {  # the program's window with exactly this title
  for _ in $(seq 100); do
    id=$(xdotool search --all --onlyvisible --pid $pid --name "^$1\$" || true)
    [[ -n "$id" ]] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window \"$1\"" >&2
  exit 1
}
wait_for() {  # a file, then a moment for its last write
  for _ in $(seq 600); do [[ -s "$1" ]] && { sleep 0.2; return; }; sleep 0.1; done
  echo "no $1" >&2
  exit 1
}
main=$(window "USB tester")
enter() {
  xdotool windowfocus --sync "$main"
  xdotool key End && xdotool key --repeat 12 BackSpace && xdotool type --delay 15 "$1" && xdotool key Return
}
save_as() {  # Save in the plot window, then keep the file
  rm -f "$1"
  xdotool windowfocus --sync "$plots" && xdotool key ctrl+s
  wait_for "$1"
  cp "$1" "$root/docs/$2"
}

mkdir -p "$root/docs"
enter plot
plots=$(window "USB tester: plots")
xdotool windowsize "$plots" 820 540
xdotool windowmove "$main" 840 60
enter ped
wait_for PED_DATA.txt
enter r
sleep 0.5
save_as EVENT_PLOT.png plot-event.png
xdotool windowfocus --sync "$plots" && xdotool key Down  # the view choice has the focus
save_as PED_PLOT.png plot-pedestals.png
# Twelve steps of a scan (each waits 2 s for the DAC to settle), then Esc.
enter scan
for _ in $(seq 600); do
  steps=$(grep -c . DAC_SCAN.txt 2>/dev/null) || steps=0
  ((steps >= 12)) && break
  sleep 0.1
done
xdotool windowfocus --sync "$main" && xdotool key Escape
sleep 3
xdotool windowfocus --sync "$plots" && xdotool key Down
save_as SCAN_PLOT.png plot-scan.png
echo "docs/plot-event.png docs/plot-pedestals.png docs/plot-scan.png written"
