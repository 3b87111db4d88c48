#!/usr/bin/env bash
# Configures fresh build directories the way a machine with only some of the
# packages would, and builds what each should give.
#   check_configure.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2
jobs=$(nproc)

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

rm -rf "$work"
mkdir -p "$work"

# pkg_config_without NAME...: a pkg-config directory holding every module of
# this machine but the named ones, as without their development packages.
pkg_config_without() {
  local dir="$work/pkg-config-without-$1" path module
  mkdir -p "$dir"
  IFS=: read -ra path <<<"$(pkg-config --variable pc_path pkg-config)"
  for d in "${path[@]}"; do
    for pc in "$d"/*.pc; do
      [[ -e $pc ]] || continue
      module=$(basename "$pc" .pc)
      [[ " $* " == *" $module "* || -e $dir/$module.pc ]] || ln -s "$pc" "$dir/$module.pc"
    done
  done
  echo "$dir"
}

# configure NAME [VAR=value...] -- [cmake arguments...]: configures in
# $work/NAME with that environment, keeping the output in $work/NAME.log.
configure() {
  local name=$1
  shift
  local environment=()
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  env "${environment[@]}" cmake -S "$source_dir" -B "$work/$name" "$@" >"$work/$name.log" 2>&1
}
targets() { cmake --build "$work/$1" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p'; }
has_target() { targets "$1" | grep -qx "$2"; }

echo "== only the run packages: the test packages hidden"
# Tests are off unless asked for, so nothing looks for their packages.
if configure no-test-packages -- -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON; then
  pass "configured"
  for target in logic_test e2e_programs_test emulated_board; do
    has_target no-test-packages "$target" && fail "test target $target is there unasked"
  done
  if cmake --build "$work/no-test-packages" -j"$jobs" --target usb_tester usb_tester_fake >"$work/no-test-packages.build.log" 2>&1; then
    for program in usb_tester usb_tester_fake; do
      [[ -x $work/no-test-packages/$program ]] && pass "built $program" || fail "no $program"
    done
  else
    tail -30 "$work/no-test-packages.build.log"
    fail "build of both programs"
  fi
else
  cat "$work/no-test-packages.log"
  fail "configure without the test packages"
fi

echo "== tests asked for, GoogleTest hidden"
if configure tests-without-gtest -- -DUSB_TESTER_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  fail "configured although GoogleTest is missing"
else
  # One message that names what is missing and how to get it.
  log=$(tr -s ' \n' ' ' <"$work/tests-without-gtest.log")
  for words in 'GoogleTest (googletest, libgtest-dev)' 'bash scripts/install-deps.sh test' '-DUSB_TESTER_TESTS=OFF'; do
    [[ $log == *"$words"* ]] || fail "the message does not say: $words"
  done
  pass "refused with the missing packages named"
fi

echo "== libusb hidden"
# pkg-config finding every module but libusb, as without libusb-dev.
if configure no-libusb PKG_CONFIG_LIBDIR="$(pkg_config_without libusb)" PKG_CONFIG_PATH= --; then
  pass "configured"
  [[ $(tr -s ' \n' ' ' <"$work/no-libusb.log") == *'not found: building usb_tester_fake only'* ]] && pass "says so" ||
    fail "no message about the missing libusb"
  has_target no-libusb usb_tester && fail "usb_tester target without libusb"
  if cmake --build "$work/no-libusb" -j"$jobs" --target usb_tester_fake >"$work/no-libusb.build.log" 2>&1 &&
    [[ -x $work/no-libusb/usb_tester_fake ]]; then
    pass "built usb_tester_fake"
  else
    tail -30 "$work/no-libusb.build.log"
    fail "build of usb_tester_fake without libusb"
  fi
else
  cat "$work/no-libusb.log"
  fail "configure without libusb"
fi

echo "== GTK's development files hidden"
# The window keeps a close sent during a box through GTK itself: without its
# development files configuring stops and names the package.
if configure no-gtk PKG_CONFIG_LIBDIR="$(pkg_config_without gtk+-3.0)" PKG_CONFIG_PATH= --; then
  fail "configured although gtk+-3.0 is missing"
else
  [[ $(tr -s ' \n' ' ' <"$work/no-gtk.log") == *'install the Debian package libgtk-3-dev'* ]] &&
    pass "refused, naming libgtk-3-dev" || fail "the message does not name libgtk-3-dev"
fi

echo
if ((failures)); then
  echo "check_configure.sh: $failures checks failed"
  exit 1
fi
echo "check_configure.sh: every check passed"
