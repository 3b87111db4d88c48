#!/usr/bin/env bash
# The demonstration lot as a newcomer makes it after a plain run.sh build: it
# builds what it needs (the emulated board among it), makes its lot, and
# leaves the tracked picture docs/lot-report.png alone without --screenshot.
#   check_demo_lot.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
# The build directory as run.sh configures it, without options.
if ! cmake -S "$source_dir" -B "$work/build" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: configure as run.sh does"
  exit 1
fi
picture="$source_dir/docs/lot-report.png"
before=$(sha256sum <"$picture")
before_time=$(stat -c %Y "$picture")

bash "$source_dir/scripts/demo-lot.sh" "$work/build" --boards 4 --out "$work/out" >"$work/demo-lot.log" 2>&1
status=$?
cat "$work/demo-lot.log"
((status == 0)) && pass "demo-lot.sh ended with status 0" || fail "demo-lot.sh ended with status $status"
[[ -x $work/build/tools/emulated_board ]] && pass "built the emulated board" || fail "no emulated board built"
for file in LOT_REPORT.html LOT_REPORT.json; do
  [[ -s $work/out/lot/$file ]] && pass "wrote $file" || fail "no $file"
done
# Four boards, B003 retested twice with its third run revoked.
grep -q '^Lot: 4 boards, ' "$work/demo-lot.log" && pass "a lot of 4 boards" || fail "no line for a lot of 4 boards"
grep -q '"revoked_runs": 1' "$work/out/lot/LOT_REPORT.json" && pass "one run revoked" || fail "not one run revoked"
[[ $(sha256sum <"$picture") == "$before" && $(stat -c %Y "$picture") == "$before_time" ]] &&
  pass "docs/lot-report.png left alone" || fail "docs/lot-report.png was written without --screenshot"

echo
if ((failures)); then
  echo "check_demo_lot.sh: $failures checks failed"
  exit 1
fi
echo "check_demo_lot.sh: every check passed"
