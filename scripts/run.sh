#!/usr/bin/env bash
# Builds both programs and starts the tester in the current directory, where
# it reads and writes its data files: usb_tester when a board (6672:2920) is
# attached, otherwise usb_tester_fake with the simulated board.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build" -DUSB_TESTER_TESTS=OFF -DUSB_TESTER_BENCH=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target usb_tester usb_tester_fake

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no X display (DISPLAY is not set): start it from an X11 session, or under xvfb-run" >&2
  exit 1
fi

board_attached() {
  local device
  for device in /sys/bus/usb/devices/*; do
    [[ -r "$device/idVendor" && -r "$device/idProduct" ]] || continue
    [[ $(<"$device/idVendor") == 6672 && $(<"$device/idProduct") == 2920 ]] && return 0
  done
  return 1
}

if board_attached; then
  exec "$root/build/usb_tester"
else
  echo "run.sh: no board attached; starting the simulated board (usb_tester_fake)"
  exec "$root/build/usb_tester_fake"
fi
