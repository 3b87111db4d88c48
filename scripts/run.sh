#!/usr/bin/env bash
# Builds and starts the tester in the current directory, where it reads and
# writes its data files.
#   run.sh           usb_tester_fake: the simulated board
#   run.sh --board   usb_tester: the real board, through libusb
# Only the option chooses: the simulation writes the same file names with its
# fixed test pattern, so it must never stand in for the board unasked.
# USB_TESTER_BUILD_DIR names the build directory (default: build in the tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: run.sh [--board]"
  echo "  without options: build and start usb_tester_fake, the simulated board"
  echo "  --board:         build and start usb_tester, the real board"
}

program=usb_tester_fake
if (( $# > 1 )); then
  usage >&2
  exit 2
fi
case "${1:-}" in
  "") ;;
  --board) program=usb_tester ;;
  -h | --help)
    usage
    exit 0
    ;;
  *)
    echo "run.sh: unknown option: $1" >&2
    usage >&2
    exit 2
    ;;
esac
build="${USB_TESTER_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$build" >/dev/null
if [[ $program == usb_tester ]] && ! grep -q '^LIBUSB_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
  echo "run.sh: usb_tester needs libusb 0.1 (Debian package libusb-dev), which cmake did not find" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target "$program"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no X display (DISPLAY is not set): start it from an X11 session, or under xvfb-run" >&2
  exit 1
fi

if [[ $program == usb_tester ]]; then
  echo "run.sh: starting usb_tester on the real board"
else
  echo "run.sh: starting usb_tester_fake: the SIMULATED board, every readout a fixed test pattern" \
    "(for the real board: run.sh --board)"
fi
exec "$build/$program"
