#!/usr/bin/env bash
# Builds and starts the tester in the current directory, where it reads and
# writes its data files.
#   run.sh                     usb_tester_fake: the simulated board
#   run.sh --board             usb_tester: the real board, through libusb
#   run.sh --emulated [MODEL]  usb_tester on the emulated board, whose readouts
#                              come from the board model in MODEL (default
#                              healthy: models/healthy.txt), through the real
#                              libusb stack
# and, with any of them, --board-name NAME, --database URL and --operator NAME,
# handed to the program as they are.
# Only the option chooses: the simulation and the emulated board write the
# same file names as the real board, so they must never stand in for it unasked.
# USB_TESTER_BUILD_DIR names the build directory (default: build in the tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: run.sh [--board | --emulated [MODEL]] [--board-name NAME] [--database URL] [--operator NAME]"
  echo "  without options:    build and start usb_tester_fake, the simulated board"
  echo "  --board:            build and start usb_tester, the real board"
  echo "  --emulated [MODEL]: build and start usb_tester on the emulated board answering"
  echo "                      from the board model MODEL: a file, or a shipped model of"
  echo "                      the tree's models/ by its name (healthy, the default; faulty,"
  echo "                      one fault of every kind; pickup, sine, timing-fault)"
  echo "  --board-name NAME, --database URL, --operator NAME: passed on to the program"
}

# The model file MODEL names: a file as given, else a shipped one by its
# path in the tree (models/faulty.txt) or its name (faulty, faulty.txt).
model_file() {
  local candidate
  for candidate in "$1" "$root/$1" "$root/models/$1" "$root/models/$1.txt"; do
    if [[ -f $candidate ]]; then
      echo "$candidate"
      return
    fi
  done
  echo "$1"
}

program=usb_tester_fake
emulated=
model="$root/models/healthy.txt"
passed_on=()
chosen=
while (($#)); do
  case "$1" in
    --board | --emulated)
      if [[ -n $chosen ]]; then
        echo "run.sh: $chosen and $1 exclude each other" >&2
        usage >&2
        exit 2
      fi
      chosen=$1
      program=usb_tester
      if [[ $1 == --emulated ]]; then
        emulated=1
        if (($# > 1)) && [[ $2 != --* ]]; then
          model=$(model_file "$2")
          shift
        fi
      fi
      ;;
    --board-name | --database | --operator)
      if (($# < 2)); then
        echo "run.sh: $1 needs a value" >&2
        usage >&2
        exit 2
      fi
      passed_on+=("$1" "$2")
      shift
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
  shift
done
build="${USB_TESTER_BUILD_DIR:-$root/build}"

if [[ -n $emulated ]]; then
  # Refuse a model that cannot be read before building anything.
  if [[ ! -f $model || ! -r $model ]]; then
    echo "run.sh: cannot read the model file $model (a file, or a shipped model of $root/models by its name)" >&2
    exit 1
  fi
  model="$(realpath "$model")"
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
# The results program too, for the stored runs.
targets=("$program" usb_tester_results)
[[ -n $emulated ]] && targets+=(emulated_board)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
echo "run.sh: built in $build: $program (also for batch sessions: $build/$program --batch FILE)" \
  "and $build/usb_tester_results"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no X display (DISPLAY is not set): start it from an X11 session, or under xvfb-run" >&2
  exit 1
fi

if [[ -n $emulated ]]; then
  echo "run.sh: starting usb_tester on the EMULATED board, every readout made by the model in $model" \
    "(for the real board: run.sh --board)"
  exec "$build/tools/emulated_board" --model "$model" -- "$build/usb_tester" "${passed_on[@]}"
elif [[ $program == usb_tester ]]; then
  echo "run.sh: starting usb_tester on the real board"
else
  echo "run.sh: starting usb_tester_fake: the SIMULATED board, every readout a fixed test pattern" \
    "(for the real board: run.sh --board)"
fi
exec "$build/$program" "${passed_on[@]}"
