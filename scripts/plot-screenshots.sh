#!/usr/bin/env bash
# Makes the documentation's pictures of the plot window: the tester under a private
# X server, driven with xdotool, each view written by its own Save (Ctrl+S)
# and copied to docs/.
#   bash scripts/plot-screenshots.sh [path/to/usb_tester_fake]
#       usb_tester_fake: docs/plot-event.png, plot-pedestals.png, plot-scan.png
#       (a scan stopped after 12 steps)
#   bash scripts/plot-screenshots.sh --emulated MODEL [BUILD_DIR]
#       usb_tester on the emulated board answering from MODEL (a whole scan,
#       about ten minutes): docs/emulated-NAME-event.png, -pedestals.png,
#       -scan.png, -noise.png, -gain.png, -defects.png, NAME the model file's
#       name without .txt
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ ${1:-} == --emulated ]]; then
  (($# >= 2)) || { echo "usage: plot-screenshots.sh --emulated MODEL [BUILD_DIR]" >&2; exit 2; }
  model="$(realpath "$2")"
  build="$(realpath "${3:-$root/build}")"
  args=(--emulated "$model" "$build")
  name="$(basename "$model" .txt)"
  prefix="emulated-$name-"
  scan_steps=170
  command=("$build/tools/emulated_board" --model "$model" -- "$build/usb_tester")
else
  program="$(realpath "${1:-$root/build/usb_tester_fake}")"
  args=("$program")
  prefix="plot-"
  scan_steps=12
  command=("$program")
fi
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "${args[@]}"
fi

work="$(mktemp -d)"
cd "$work"
"${command[@]}" >stdout.txt 2>stderr.txt &
launched=$!
trap 'kill $launched 2>/dev/null || true; rm -rf "$work"' EXIT
pid=$launched
if [[ $prefix == emulated-* ]]; then
  # The emulated board starts the tester as its child, which owns the window.
  for _ in $(seq 100); do
    pid=$(cat "/proc/$launched/task/$launched/children" 2>/dev/null | awk '{print $1}')
    [[ -n $pid ]] && break
    sleep 0.1
  done
  [[ -n $pid ]] || { echo "the emulated board started no program" >&2; cat stderr.txt >&2; exit 1; }
fi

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
main=$(window "USB tester( \\(EMULATED board: .+\\))?")  # the title says when the board is emulated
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
save_as EVENT_PLOT.png "${prefix}event.png"
xdotool windowfocus --sync "$plots" && xdotool key Down  # the view choice has the focus
save_as PED_PLOT.png "${prefix}pedestals.png"
# A scan (each step waits 2 s for the DAC to settle): all of it, or its first
# steps, then Esc.
enter scan
for _ in $(seq $((scan_steps * 100))); do
  steps=$(grep -c . DAC_SCAN.txt 2>/dev/null) || steps=0
  ((steps >= scan_steps)) && break
  sleep 0.1
done
if ((scan_steps < 170)); then
  xdotool windowfocus --sync "$main" && xdotool key Escape
fi
sleep 3
xdotool windowfocus --sync "$plots" && xdotool key Down
save_as SCAN_PLOT.png "${prefix}scan.png"
written="docs/${prefix}event.png docs/${prefix}pedestals.png docs/${prefix}scan.png"
if ((scan_steps == 170)); then
  # The board's judgement after the whole scan: noise, gain, the defect map.
  for view in NOISE:noise GAIN:gain DEFECT:defects; do
    xdotool windowfocus --sync "$plots" && xdotool key Down
    save_as "${view%%:*}_PLOT.png" "${prefix}${view##*:}.png"
    written+=" docs/${prefix}${view##*:}.png"
  done
fi
echo "$written written"
