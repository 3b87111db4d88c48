#!/usr/bin/env bash
# A demonstration lot: 32 boards made by the board model, each tested by
# usb_tester through the emulated board into a fresh results database, then
# the lot report of them all; with --screenshot, its page's screenshot by
# headless Chromium replaces docs/lot-report.png.
#   bash scripts/demo-lot.sh [BUILD_DIR] [--out DIR] [--boards N] [--scan-boards N] [--screenshot]
# BUILD_DIR (default build, as run.sh makes it) gets the emulated board
# (-DUSB_TESTER_EMULATED_BOARD=ON, umockdev installed when missing) and the
# three programs it needs are built. Everything goes to a fresh directory (or
# DIR): one directory per test with its session's log and report, the
# database results.sqlite, and lot/LOT_REPORT.html and .json. --boards N
# makes only the first N boards (and their retests), for a quick look.
#
# What the lot holds, each board from its own seed:
#   B013        channel 0 with noise 2.5 counts (the limit is 3): it passes, but
#               is far from its siblings, an outlier board;
#   B005, B012, B019, B026   cell 2:77 dead, the same place on four boards;
#   B009, B015, B022, B030   a noisy cell, a spiking cell, a stuck bit, a dead channel;
#   B003, B008, B019, B024   tested a second time with another event_seed
#               (the same board, fresh noise), B003 a third time on a fixture
#               whose channel 0 cable was loose: that run is revoked;
#   the odd boards are tested at a second station, station-b (a host name
#               of its own, by unshare -u; at one station when that is refused).
#
# Each test is `ped` then `report`, about two seconds: a whole QA session
# settles 2 s at each of the scan's 170 DAC steps, eleven minutes a board. So
# the reports are partial (no scan, screened with scan_required 0 in each
# test's QA_LIMITS.txt): gain and INL are measured on no board.
# --scan-boards N runs the whole session (sessions/qa-session.txt) on the
# first N boards instead, in parallel, and takes those eleven minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
out=""
scan_boards=0
boards=32
screenshot=no
while (($#)); do
  case "$1" in
    --out) out="$2"; shift ;;
    --boards) boards="$2"; shift ;;
    --scan-boards) scan_boards="$2"; shift ;;
    --screenshot) screenshot=yes ;;
    --no-screenshot) screenshot=no ;;
    -*) echo "demo-lot.sh: unknown option $1" >&2; exit 2 ;;
    *) build="$(realpath "$1")" ;;
  esac
  shift
done
if [[ $screenshot == yes ]] && ! command -v chromium >/dev/null; then
  echo "demo-lot.sh: chromium is missing (apt-get install chromium); it takes the screenshot" >&2
  exit 1
fi
if ! [[ $boards =~ ^[0-9]+$ ]] || ((boards < 1 || boards > 32)); then
  echo "demo-lot.sh: --boards takes 1 to 32, not $boards" >&2
  exit 2
fi

bash "$root/scripts/install-deps.sh" emulated
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUSB_TESTER_EMULATED_BOARD=ON >/dev/null
elif ! grep -q '^USB_TESTER_EMULATED_BOARD:BOOL=ON$\|^USB_TESTER_TESTS:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DUSB_TESTER_EMULATED_BOARD=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target usb_tester emulated_board usb_tester_results >/dev/null
tester="$build/usb_tester"
board="$build/tools/emulated_board"
results="$build/usb_tester_results"

if [[ -z $out ]]; then
  out="$(mktemp -d /tmp/demo-lot.XXXXXX)"
else
  mkdir -p "$out"
  if [[ -n "$(ls -A "$out")" ]]; then
    echo "demo-lot.sh: $out is not empty" >&2
    exit 1
  fi
fi
out="$(realpath "$out")"
database="sqlite:$out/results.sqlite"

# A second station needs a host name of its own.
station_b=(unshare -u sh -c 'hostname station-b && exec "$@"' station-b)
if ! "${station_b[@]}" true 2>/dev/null; then
  echo "demo-lot.sh: unshare -u refused: every board at this host's station"
  station_b=()
fi

model() {  # NUMBER [EVENT_SEED] [EXTRA LINES...]: the board's model file on stdout
  local number=$((10#$1)) event_seed="${2:-}"
  shift 2 || shift $#
  echo "seed $((1000 + number))"
  [[ -n $event_seed ]] && echo "event_seed $event_seed"
  echo "pedestal * 2300 30"
  echo "gain * 1.0 0.01"
  echo "noise * 1.5"
  echo "curvature * 0"
  local line
  for line in "$@"; do echo "$line"; done
}

faults_of() {  # NUMBER: the board's own faults, one a line
  case "$1" in
    005 | 012 | 019 | 026) echo "dead 2 77 0" ;;
    009) echo "noisy 0 200 8" ;;
    013) echo "noise 0 2.5" ;;
    015) echo "spikes 2 100 0.05 200" ;;
    022) echo "stuck_bit 1 3 1" ;;
    030) echo "dead_channel 3" ;;
  esac
}

scan_pids=()
test_board() {  # NUMBER ATTEMPT [EXTRA MODEL LINES...]: one session of board B<NUMBER>
  local number="$1" attempt="$2"
  shift 2
  local name="B$number" dir="$out/B$number-$attempt" event_seed=""
  ((attempt > 1)) && event_seed=$((5000 + 10#$number * 10 + attempt))
  mkdir -p "$dir"
  local faults=()
  mapfile -t faults < <(faults_of "$number")
  model "$number" "$event_seed" "${faults[@]}" "$@" >"$dir/model.txt"
  local session="$dir/session.txt"
  if ((10#$number <= scan_boards && attempt == 1)); then
    cp "$root/sessions/qa-session.txt" "$session"
  else
    printf 'ped\nreport\n' >"$session"
    # A lab screening with a pedestal run alone: without this such a report is INCOMPLETE.
    printf 'scan_required 0\n' >"$dir/QA_LIMITS.txt"
  fi
  local station=()
  ((10#$number % 2 == 1)) && station=("${station_b[@]}")
  # A board that fails its report ends the session with status 1: that is a verdict, not an error.
  local run=(env -C "$dir" "${station[@]}" "$board" --model "$dir/model.txt" --
             "$tester" --batch "$session" --board-name "$name" --database "$database")
  if ((10#$number <= scan_boards && attempt == 1)); then
    ("${run[@]}" >"$dir/session.log" 2>&1 || true) &
    scan_pids+=($!)
  else
    "${run[@]}" >"$dir/session.log" 2>&1 || true
    grep -h '^Board report:' "$dir/session.log" | sed "s/^/$name attempt $attempt: /" || true
  fi
}

for n in $(seq -f '%03g' 1 "$boards"); do
  test_board "$n" 1
done
for n in 003 008 019 024; do
  if ((10#$n <= boards)); then test_board "$n" 2; fi
done
if ((boards >= 3)); then test_board 003 3 "dead_channel 0"; fi
for pid in "${scan_pids[@]}"; do wait "$pid"; done

# The loose cable: that run should not count.
if ((boards >= 3)); then
  revoked_id="$(sed -n 's/^ *"run_id": "\([^"]*\)".*/\1/p' "$out/B003-3/BOARD_REPORT.json" | head -n 1)"
  "$results" --database "$database" revoke "$revoked_id" --reason "fixture cable on channel 0 loose"
fi

(cd "$out" && "$results" --database "$database" lot "$out/lot")
echo "Lot report: $out/lot/LOT_REPORT.html"

if [[ $screenshot == yes ]]; then
  mkdir -p "$root/docs"
  chromium --headless --no-sandbox --disable-gpu --window-size=1000,4200 \
    --screenshot="$out/lot/screen.png" "file://$out/lot/LOT_REPORT.html" 2>>"$out/chromium.log"
  chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
    --print-to-pdf="$out/lot/lot-report.pdf" "file://$out/lot/LOT_REPORT.html" 2>>"$out/chromium.log"
  if convert -version 2>/dev/null | grep -q ImageMagick; then
    convert "$out/lot/screen.png" -resize 800x -strip -colors 64 "$root/docs/lot-report.png"
  else
    cp "$out/lot/screen.png" "$root/docs/lot-report.png"
  fi
  echo "docs/lot-report.png written; the page printed: $out/lot/lot-report.pdf"
fi
