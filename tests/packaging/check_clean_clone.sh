#!/usr/bin/env bash
# The scripts as a newcomer runs them, the way README.md gives them: a fresh
# copy of the tree with no build in it, each script started from a folder of
# its own. run.sh builds and starts the simulated board (and builds the
# results program beside it); demo-lot.sh then builds what it needs into that
# plain build, the emulated board among it, makes a small lot and leaves the
# tracked picture docs/lot-report.png alone without --screenshot; run.sh
# --emulated finds a shipped model by its name and hands --board-name on.
#   check_clean_clone.sh SOURCE_DIR WORK_DIR WM_CLOSE
# Needs an X display (the test command's Xvfb).
set -uo pipefail
source_dir=$1
work=$2
wm_close=$3

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

rm -rf "$work"
mkdir -p "$work/clone" "$work/operator"
# The tree as a clone has it: the files git knows of (the working tree's
# versions, new files included), without build trees or anything ignored.
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$work/clone"
else
  (cd "$source_dir" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$work/clone"
fi
clone="$work/clone"
[[ -f $clone/scripts/run.sh && ! -e $clone/build ]] && pass "a copy of the tree without a build" ||
  fail "no clean copy of the tree"
unset USB_TESTER_BUILD_DIR

# start_window NAME TITLE COMMAND...: starts COMMAND in the operator's folder
# and waits for its window, owned by the process itself (run.sh replaces
# itself with the program) or by its child (the emulated board's program);
# the process is in $started, the window's owner in $owner. Other tests'
# windows on the same display are told apart by their owner (--all: every
# condition, where xdotool would take any).
start_window() {
  local name=$1 title=$2
  shift 2
  (cd "$work/operator" && exec "$@" >"$work/$name.out" 2>"$work/$name.err") &
  started=$!
  owner=
  local deadline=$((SECONDS + 600)) pid pattern
  pattern="^$(sed 's/[][().*+?^$|\\]/\\&/g' <<<"$title")\$"
  while [[ -z $owner ]] && ((SECONDS < deadline)) && kill -0 "$started" 2>/dev/null; do
    for pid in "$started" $(pgrep -P "$started"); do
      if [[ -n $(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null) ]]; then
        owner=$pid
        break
      fi
    done
    sleep 0.5
  done
  if [[ -z $owner ]]; then
    tail -20 "$work/$name.out" "$work/$name.err"
    fail "$name: no window titled \"$title\""
    kill "$started" 2>/dev/null
    return 1
  fi
  pass "$name: window \"$title\""
}

# close_window NAME TITLE: closes it as a window manager would and checks the status.
close_window() {
  local name=$1 title=$2 status=124
  "$wm_close" --pid "$owner" "$title" || fail "$name: could not close the window"
  for _ in $(seq 100); do
    if ! kill -0 "$started" 2>/dev/null; then
      wait "$started"
      status=$?
      break
    fi
    sleep 0.2
  done
  ((status == 0)) && pass "$name: closed with status 0" || fail "$name: ended with status $status"
}

echo "== run.sh, the simulated board"
if start_window run "USB tester" bash "$clone/scripts/run.sh"; then
  [[ -x $clone/build/usb_tester_fake && -x $clone/build/usb_tester_results ]] &&
    pass "run.sh built usb_tester_fake and usb_tester_results" || fail "run.sh did not build both programs"
  grep -q "^run.sh: built in $clone/build: usb_tester_fake" "$work/run.out" && pass "run.sh says where the programs are" ||
    fail "run.sh does not say where the programs are"
  close_window run "USB tester"
fi

echo "== demo-lot.sh after it"
picture="$clone/docs/lot-report.png"
before=$(sha256sum <"$picture")
(cd "$work/operator" && bash "$clone/scripts/demo-lot.sh" --boards 4 --out "$work/lot" >"$work/demo-lot.log" 2>&1)
status=$?
cat "$work/demo-lot.log"
((status == 0)) && pass "demo-lot.sh ended with status 0" || fail "demo-lot.sh ended with status $status"
[[ -x $clone/build/tools/emulated_board ]] && pass "it built the emulated board" || fail "no emulated board built"
for file in LOT_REPORT.html LOT_REPORT.json; do
  [[ -s $work/lot/lot/$file ]] && pass "it wrote $file" || fail "no $file"
done
# Four boards, B003 retested twice with its third run revoked.
grep -q '^Lot: 4 boards, ' "$work/demo-lot.log" && pass "a lot of 4 boards" || fail "no line for a lot of 4 boards"
grep -q '"revoked_runs": 1' "$work/lot/lot/LOT_REPORT.json" && pass "one run revoked" || fail "not one run revoked"
[[ $(sha256sum <"$picture") == "$before" ]] && pass "docs/lot-report.png left alone" ||
  fail "docs/lot-report.png was written without --screenshot"

echo "== run.sh --emulated, a shipped model by its name"
if start_window emulated "USB tester - F1 (EMULATED board: model faulty.txt)" \
  bash "$clone/scripts/run.sh" --emulated faulty --board-name F1; then
  close_window emulated "USB tester - F1 (EMULATED board: model faulty.txt)"
fi

echo
if ((failures)); then
  echo "check_clean_clone.sh: $failures checks failed"
  exit 1
fi
echo "check_clean_clone.sh: every check passed"
