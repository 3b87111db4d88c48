# The tally the packaging checks keep, sourced by each: fail and pass say how
# a check came out; the script ends on $failures.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
