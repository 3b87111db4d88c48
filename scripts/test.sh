#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (with it the Debian
# package and builds configured with only the run packages), a build without
# the window and its batch tests, the build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets.
# Starts its own X server (Xvfb) for the window tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs=$(nproc)

bash scripts/install-deps.sh test

echo "== format"
bash scripts/check-format.sh

# The number-format tests compare files written under a German locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"

# The results database's tests need a PostgreSQL server: pg_virtualenv makes
# a throwaway one for each ctest run (PGHOST and the rest in its environment)
# and drops it after (-t: its files in a temporary folder, so a second run on
# the same machine does not meet this one's cluster). Without one those tests fail.
# The tests keep their databases in their own folders: HOME is an empty
# folder for them, checked afterwards.
test_home="$(mktemp -d)"
trap 'rm -rf "$test_home"' EXIT
check_home() {
  local left
  left="$(find "$test_home" -mindepth 1 -path '*usb-tester*' -print -quit)"
  if [[ -n $left ]]; then
    echo "test.sh: a test wrote into the user's data folder: $left" >&2
    exit 1
  fi
}

# -noreset: by default the X server resets whenever its last client leaves,
# and a program connecting during that reset fails to start.
echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUSB_TESTER_TESTS=ON -DUSB_TESTER_BENCH=ON -DUSB_TESTER_SANITIZE=OFF
cmake --build build -j"$jobs"
HOME="$test_home" pg_virtualenv -t xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir build --output-on-failure
check_home

# A headless station's build: no window, and neither wxWidgets nor GTK to be
# had (GTK's pkg-config module hidden, wxWidgets not to be found). It builds
# the programs and the batch tests, enough to show that nothing below the
# window needs the toolkit (toolkit_test reads every compile command and the
# programs' libraries) and that the programs run sessions without it.
echo "== build without the window"
no_toolkit_pc="$(mktemp -d)"
trap 'rm -rf "$test_home" "$no_toolkit_pc"' EXIT
IFS=: read -ra pc_path <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_path[@]}"; do
  for pc in "$dir"/*.pc; do
    [[ -e $pc && $(basename "$pc") != gtk+-* && ! -e $no_toolkit_pc/$(basename "$pc") ]] || continue
    ln -s "$pc" "$no_toolkit_pc/"
  done
done
PKG_CONFIG_LIBDIR="$no_toolkit_pc" PKG_CONFIG_PATH='' \
  cmake -S . -B build-headless -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUSB_TESTER_WINDOW=OFF -DUSB_TESTER_TESTS=ON \
  -DUSB_TESTER_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_wxWidgets=ON
cmake --build build-headless -j"$jobs" --target usb_tester usb_tester_fake usb_tester_results emulated_board \
  batch_test e2e_batch_test
HOME="$test_home" ctest --test-dir build-headless --output-on-failure -R '^(toolkit_test|layers_test|batch_test|e2e_batch_test)$'
check_home

echo "== sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DUSB_TESTER_SANITIZE=ON -DUSB_TESTER_TESTS=ON -DUSB_TESTER_BENCH=OFF
cmake --build build-asan -j"$jobs"
HOME="$test_home" pg_virtualenv -t xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir build-asan --output-on-failure
check_home

if [[ -f fuzz/run_fuzz.sh ]]; then
  echo "== fuzzing"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DUSB_TESTER_FUZZ=ON -DUSB_TESTER_TESTS=OFF -DUSB_TESTER_BENCH=OFF \
    -DUSB_TESTER_WINDOW=OFF
  bash fuzz/run_fuzz.sh build-fuzz  # builds only the fuzz targets
fi
