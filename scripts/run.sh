#!/usr/bin/env bash
# Builds and starts the tester in the current directory, where it reads and
# writes its data files.
#   run.sh                     usb_tester_fake: the simulated board
#   run.sh --board             usb_tester: the real board, through libusb
#   run.sh --emulated [MODEL]  usb_tester on the emulated board, whose readouts
#                              come from the board model in MODEL (default
#                              models/healthy.txt), through the real libusb stack
# Only the option chooses: the simulation and the emulated board write the
# same file names as the real board, so they must never stand in for it unasked.
# USB_TESTER_BUILD_DIR names the build directory (default: build in the tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: run.sh [--board | --emulated [MODEL]]"
  echo "  without options:    build and start usb_tester_fake, the simulated board"
  echo "  --board:            build and start usb_tester, the real board"
  echo "  --emulated [MODEL]: build and start usb_tester on the emulated board answering"
  echo "                      from the board model in MODEL (default: models/healthy.txt;"
  echo "                      models/faulty.txt has one fault of every kind)"
}

program=usb_tester_fake
emulated=
model="$root/models/healthy.txt"
case "${1:-}" in
  "") ;;
  --board) program=usb_tester ;;
  --emulated)
    program=usb_tester
    emulated=1
    if (( $# > 1 )); then
      model=$2
      shift
    fi
    ;;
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
if (( $# > 1 )); then
  usage >&2
  exit 2
fi
build="${USB_TESTER_BUILD_DIR:-$root/build}"

if [[ -n $emulated ]]; then
  # Refuse a model that cannot be read before building anything.
  if [[ ! -f $model || ! -r $model ]]; then
    echo "run.sh: cannot read the model file $model" >&2
    exit 1
  fi
  bash "$root/scripts/install-deps.sh" emulated
  cmake -S "$root" -B "$build" -DUSB_TESTER_EMULATED_BOARD=ON >/dev/null
else
  bash "$root/scripts/install-deps.sh" run
  cmake -S "$root" -B "$build" >/dev/null
fi
if [[ $program == usb_tester ]] && ! grep -q '^LIBUSB_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
  echo "run.sh: usb_tester needs libusb 0.1 (Debian package libusb-dev), which cmake did not find" >&2
  exit 1
fi
targets=("$program")
[[ -n $emulated ]] && targets+=(emulated_board)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no X display (DISPLAY is not set): start it from an X11 session, or under xvfb-run" >&2
  exit 1
fi

if [[ -n $emulated ]]; then
  echo "run.sh: starting usb_tester on the EMULATED board, every readout made by the model in $model" \
    "(for the real board: run.sh --board)"
  exec "$build/tools/emulated_board" --model "$model" -- "$build/usb_tester"
elif [[ $program == usb_tester ]]; then
  echo "run.sh: starting usb_tester on the real board"
else
  echo "run.sh: starting usb_tester_fake: the SIMULATED board, every readout a fixed test pattern" \
    "(for the real board: run.sh --board)"
fi
exec "$build/$program"
