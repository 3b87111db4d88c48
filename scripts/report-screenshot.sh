#!/usr/bin/env bash
# Makes docs/board-report.md's picture of a board report: the faulty model's report
# (scan without the settling pauses, level, ped and report, by the test program
# sample_report), its page screenshot by headless Chromium into
# docs/board-report.png, and the page printed to PDF and each PDF page
# turned into a PNG, to check that it prints (no plot cut at a page break).
#   bash scripts/report-screenshot.sh [BUILD_DIR] [--healthy]
# BUILD_DIR (default build) is configured with -DUSB_TESTER_TESTS=ON if it is
# not yet. With --healthy, the healthy model's page goes to
# docs/board-report-healthy.png too. The PDF and its pages are left in a
# directory named at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
healthy=no
for arg in "$@"; do
  case "$arg" in
    --healthy) healthy=yes ;;
    -*) echo "report-screenshot.sh: unknown option $arg" >&2; exit 2 ;;
    *) build="$(realpath "$arg")" ;;
  esac
done
for tool in chromium pdftoppm; do
  command -v "$tool" >/dev/null || { echo "report-screenshot.sh: $tool is missing (apt-get install chromium poppler-utils)" >&2; exit 1; }
done

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUSB_TESTER_TESTS=ON -DUSB_TESTER_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target sample_report >/dev/null
program="$build/tools/sample_report"

out="$(mktemp -d /tmp/board-report.XXXXXX)"
mkdir -p "$root/docs"

# chromium prints harmless dbus complaints on standard error; they are kept in a file.
browser() { chromium --headless --no-sandbox --disable-gpu "$@" 2>>"$out/chromium.log"; }

report() {  # MODEL NAME PNG: the model's report, its screenshot and its printed pages
  local model="$1" name="$2" png="$3" dir="$out/$2"
  mkdir -p "$dir"
  "$program" --model "$root/models/$model" --board-name "$name" --dir "$dir"
  browser --window-size=1000,1400 --screenshot="$dir/screen.png" "file://$dir/BOARD_REPORT.html"
  browser --no-pdf-header-footer --print-to-pdf="$dir/report.pdf" "file://$dir/BOARD_REPORT.html"
  pdftoppm -r 60 -png "$dir/report.pdf" "$dir/page"
  local pages
  pages=$(find "$dir" -name 'page-*.png' | wc -l)
  if ((pages == 0)); then
    echo "report-screenshot.sh: $dir/report.pdf has no page" >&2
    exit 1
  fi
  echo "$dir/report.pdf: $pages pages, $dir/page-*.png"
  # The screenshot as it is, or narrowed to 800 pixels when ImageMagick is there.
  if convert -version 2>/dev/null | grep -q ImageMagick; then
    convert "$dir/screen.png" -resize 800x -strip -colors 64 "$root/docs/$png"
  else
    cp "$dir/screen.png" "$root/docs/$png"
  fi
  echo "docs/$png written"
}

report faulty.txt B0042 board-report.png
if [[ $healthy == yes ]]; then
  report healthy.txt B0007 board-report-healthy.png
fi
echo "Pages and PDFs in $out"
