#!/usr/bin/env bash
# Installs the Debian packages the tester needs that are not there yet.
#   install-deps.sh headless  - to build the programs without the window
#                               (-DUSB_TESTER_WINDOW=OFF: batch sessions only)
#   install-deps.sh run       - to build and run the programs
#   install-deps.sh emulated  - also umockdev, for the emulated board (run.sh --emulated)
#   install-deps.sh test      - also what the tests, fuzzing, benchmarks and the
#                               Debian package (cpack, lintian) need
set -euo pipefail

packages=(cmake make g++ pkg-config libusb-dev nlohmann-json3-dev libsqlite3-dev libpq-dev libhdf5-dev)
mode="${1:-run}"
case "$mode" in
  headless | run | emulated | test) ;;
  *)
    echo "install-deps.sh: unknown mode '$mode' (headless, run, emulated or test)" >&2
    exit 2
    ;;
esac
# The window's toolkit.
if [[ $mode != headless ]]; then
  packages+=(libwxgtk3.2-dev libgtk-3-dev)
fi
if [[ $mode == emulated ]]; then
  packages+=(umockdev libumockdev-dev)
fi
if [[ $mode == test ]]; then
  packages+=(googletest libgtest-dev xvfb xauth xdotool libx11-dev
             umockdev libumockdev-dev clang libclang-rt-14-dev locales clang-format-14
             dpkg-dev file lintian desktop-file-utils man-db libxml2-utils
             postgresql sqlite3 python3-h5py)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$package")
done

if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps.sh: root is needed to install packages (try sudo)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
