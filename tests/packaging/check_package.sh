#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks it as a lab machine
# would get it: lintian, then its unpacked files, its maintainer scripts, and
# the unpacked simulated tester opening its window and answering `r`.
#   check_package.sh SOURCE_DIR BUILD_DIR WM_CLOSE
# Needs an X display (the test command's Xvfb).
set -uo pipefail
source_dir=$1
build_dir=$2
wm_close=$3

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

work="$build_dir/package_test"
rm -rf "$work"
mkdir -p "$work"

echo "== building the package"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
}
mapfile -t debs < <(find "$work" -maxdepth 1 -name '*.deb')
if (( ${#debs[@]} != 1 )); then
  fail "expected one .deb in $work, found ${#debs[@]}"
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $(basename "$deb") == "usb-tester_${version}_${arch}.deb" ]] &&
  pass "file name $(basename "$deb")" || fail "file name $(basename "$deb") is not usb-tester_${version}_${arch}.deb"

# The board's identity as declared in the transport's header.
vendor=$(sed -n 's/.*constexpr int vendorId = 0x\([0-9A-Fa-f]*\);.*/\1/p' "$source_dir/src/transport/stdUSB.h" | tr A-F a-f)
product=$(sed -n 's/.*constexpr int productId = 0x\([0-9A-Fa-f]*\);.*/\1/p' "$source_dir/src/transport/stdUSB.h" | tr A-F a-f)
[[ $vendor =~ ^[0-9a-f]{4}$ && $product =~ ^[0-9a-f]{4}$ ]] || fail "no board identity in src/transport/stdUSB.h"

echo "== lintian"
# Every error fails, and so does every warning but these, which concern an
# upload to Debian's archive, not this package.
allowed_warnings='initial-upload-closes-no-bugs'
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
lintian_status=$?
cat "$work/lintian.txt"
errors=$(grep '^E: ' "$work/lintian.txt")
warnings=$(grep '^W: ' "$work/lintian.txt" | grep -Ev "^W: [^ ]+ ($allowed_warnings)( |$)")
[[ -z $errors ]] || fail "lintian reports errors"
[[ -z $warnings ]] || fail "lintian reports warnings"
# Status 1 only for reported errors; anything else means it did not get through.
if ! { ((lintian_status == 0)) || { ((lintian_status == 1)) && [[ -n $errors ]]; }; }; then
  cat "$work/lintian.err"
  fail "lintian ended with status $lintian_status"
elif [[ -z $errors && -z $warnings ]]; then
  pass "lintian: no error, no warning but the allowed ones"
fi

echo "== contents"
root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"

for program in usb_tester usb_tester_fake usb_tester_results; do
  [[ -f $root/usr/bin/$program && -x $root/usr/bin/$program ]] && pass "/usr/bin/$program" ||
    fail "no program /usr/bin/$program"
done
# Only usb_tester needs libusb; the package's dependencies come from the binaries.
if readelf -d "$root/usr/bin/usb_tester_fake" | grep -q 'libusb'; then fail "usb_tester_fake links libusb"; fi
readelf -d "$root/usr/bin/usb_tester" | grep -q 'NEEDED.*libusb-0\.1' || fail "usb_tester does not link libusb 0.1"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libusb-0.1-4 libwxgtk3.2 libsqlite3-0 libpq5 libhdf5-103-1; do
  [[ $depends == *"$library"* ]] && pass "depends on $library" || fail "Depends lacks $library: $depends"
done

rule="$root/lib/udev/rules.d/60-usb-tester.rules"
if [[ -f $rule ]]; then
  # One rule line for the board, with every match and assignment it needs.
  mapfile -t rules < <(grep -v '^#' "$rule" | grep .)
  if (( ${#rules[@]} != 1 )); then
    fail "the udev rule file holds ${#rules[@]} rules"
  else
    for part in 'SUBSYSTEM=="usb"' 'ENV{DEVTYPE}=="usb_device"' "ATTR{idVendor}==\"$vendor\"" \
      "ATTR{idProduct}==\"$product\"" 'TAG+="uaccess"' 'MODE="0660"' 'GROUP="plugdev"'; do
      [[ ${rules[0]} == *"$part"* ]] || fail "udev rule lacks $part: ${rules[0]}"
    done
    [[ ${rules[0]} == *'0666'* ]] && fail "udev rule opens the board to everyone"
    pass "udev rule for $vendor:$product"
  fi
else
  fail "no /lib/udev/rules.d/60-usb-tester.rules"
fi

for entry in usb-tester usb-tester-fake; do
  desktop="$root/usr/share/applications/$entry.desktop"
  if [[ ! -f $desktop ]]; then
    fail "no desktop entry $entry.desktop"
    continue
  fi
  desktop-file-validate "$desktop" && pass "$entry.desktop valid" || fail "$entry.desktop does not validate"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [[ -x $root/usr/bin/$exec_name ]] || fail "$entry.desktop starts $exec_name, not in the package"
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "$entry.desktop: no icon $icon.svg"
done
expected_entries=$(printf '%s\n' usb_tester usb_tester_fake)
[[ $(sed -n 's/^Exec=//p' "$root"/usr/share/applications/*.desktop | sort) == "$expected_entries" ]] ||
  fail "the desktop entries do not start one program each"

for program in usb_tester usb_tester_fake; do
  page="$root/usr/share/man/man1/$program.1.gz"
  if [[ ! -f $page ]]; then
    fail "no manual page $program.1.gz"
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] && pass "$program.1 renders cleanly" || fail "$program.1 renders with: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION COMMANDS FILES DIAGNOSTICS 'EXIT STATUS'; do
    grep -q "^$section\$" <<<"$text" || fail "$program.1 has no $section section"
  done
  for word in ped loadped read_dc scan Esc PED_DATA.txt DAC_SCAN.txt "0x$vendor" "0x$product" --batch --keep-going; do
    grep -qF -- "$word" <<<"$text" || fail "$program.1 does not mention $word"
  done
done
# The results program: its page, and no toolkit or libusb in it.
page="$root/usr/share/man/man1/usb_tester_results.1.gz"
if [[ -f $page ]]; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] && pass "usb_tester_results.1 renders cleanly" || fail "usb_tester_results.1 renders with: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
  for word in import history revoke export --database USB_TESTER_DATABASE 'EXIT STATUS'; do
    grep -qF -- "$word" <<<"$text" || fail "usb_tester_results.1 does not mention $word"
  done
else
  fail "no manual page usb_tester_results.1.gz"
fi
if readelf -d "$root/usr/bin/usb_tester_results" | grep -qE 'libusb|libwx'; then
  fail "usb_tester_results links the toolkit or libusb"
fi
"$root/usr/bin/usb_tester_results" --help | grep -q 'exit status' && pass "usb_tester_results --help" ||
  fail "usb_tester_results --help"

for doc in copyright changelog.Debian.gz; do
  [[ -f $root/usr/share/doc/usb-tester/$doc ]] || fail "no /usr/share/doc/usb-tester/$doc"
done

echo "== maintainer scripts"
control="$work/control"
dpkg-deb -e "$deb" "$control"
fakebin="$work/fakebin"
mkdir -p "$fakebin" "$work/nobin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/udevadm.calls" >"$fakebin/udevadm"
chmod +x "$fakebin/udevadm"
# script, argument, with udevadm?, the udevadm calls expected
cases=(
  "postinst|configure|yes|control --reload-rules;trigger --action=change --subsystem-match=usb --attr-match=idVendor=$vendor --attr-match=idProduct=$product"
  "postinst|configure|no|"
  "postrm|remove|yes|control --reload-rules"
  "postrm|purge|yes|control --reload-rules"
  "postrm|upgrade|yes|"
  "postrm|remove|no|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r script argument with_udevadm expected <<<"$c"
  rm -f "$work/udevadm.calls"
  path="$work/nobin"
  [[ $with_udevadm == yes ]] && path="$fakebin"
  if ! PATH="$path" /bin/sh "$control/$script" "$argument" 2>"$work/script.err"; then
    fail "$script $argument (udevadm: $with_udevadm) failed"
    continue
  fi
  [[ -s $work/script.err ]] && fail "$script $argument (udevadm: $with_udevadm) complained: $(<"$work/script.err")"
  calls=
  [[ -f $work/udevadm.calls ]] && calls=$(tr '\n' ';' <"$work/udevadm.calls")
  calls=${calls%;}
  [[ $calls == "$expected" ]] && pass "$script $argument, udevadm $with_udevadm" ||
    fail "$script $argument (udevadm: $with_udevadm) called udevadm with '$calls', expected '$expected'"
done

echo "== the unpacked usb_tester_fake"
run_dir="$work/run"
mkdir -p "$run_dir"
(cd "$run_dir" && exec "$root/usr/bin/usb_tester_fake" >stdout.txt 2>stderr.txt) &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^USB tester$' | head -1)
if [[ -z $window ]]; then
  fail "no window from the unpacked usb_tester_fake"
else
  pass "window $window"
  # Focus is one per display: take turns with the other tests typing on it
  # (the lock of tests/e2e/harness.cpp), or the r may reach their window.
  display=${DISPLAY:-none}
  (
    flock 9
    xdotool windowfocus --sync "$window"
    xdotool type --delay 15 r
    xdotool key Return
  ) 9>"/tmp/usb_tester_e2e_input${display//[\/:]/_}.lock"
  for _ in $(seq 100); do
    [[ -s $run_dir/temp.txt ]] && grep -q 'readData: read 256 bytes' "$run_dir/stdout.txt" && break
    sleep 0.2
  done
  # A whole event: packet words 2-1034, the first sample being word 2 of the test pattern.
  values=$(wc -w <"$run_dir/temp.txt" 2>/dev/null)
  first=$(awk '{print $1; exit}' "$run_dir/temp.txt" 2>/dev/null)
  [[ $values == 1033 && $first == 2 ]] && pass "r answered: temp.txt of 1033 values" ||
    fail "r: temp.txt holds ${values:-no} values, first ${first:-none}"
  "$wm_close" --pid "$pid" "USB tester" || fail "could not close the window"
fi
status=124
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.2
done
if (( status == 124 )); then
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
fi
[[ $status == 0 ]] && pass "closed with status 0" || fail "usb_tester_fake ended with status $status"
[[ -s $run_dir/stderr.txt ]] && echo "its standard error:" && cat "$run_dir/stderr.txt"

echo
if ((failures)); then
  echo "check_package.sh: $failures checks failed"
  exit 1
fi
echo "check_package.sh: every check passed"
