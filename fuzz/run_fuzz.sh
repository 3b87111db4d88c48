#!/usr/bin/env bash
# Builds the fuzz targets in BUILD_DIR (configured with CC=clang CXX=clang++
# -DUSB_TESTER_FUZZ=ON), replays the kept regression inputs, then fuzzes each
# target for a bounded time on a scratch copy of its seed corpus.
# Exits non-zero on any crash, hang, leak or sanitizer report.
#
#   bash fuzz/run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
set -uo pipefail

build=${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
targets=(typed_word ped_reader dc_lut_reader adc_reader model_file scan_cells_line qa_limits coherent_noise timing_file)

cmake --build "$build" --target fuzz_targets --parallel 2 || { echo "run_fuzz: build failed" >&2; exit 1; }

scratch=$(mktemp -d /tmp/usb_tester_fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# Any sanitizer report is fatal, not just printed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
sanitizerReport='ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|invariant failed'

for target in "${targets[@]}"; do
    exe="$build/fuzz/fuzz_$target"
    if [[ ! -x "$exe" ]]; then
        echo "run_fuzz: $exe missing" >&2
        failed+=("$target (missing)")
        continue
    fi

    regressions="$here/regressions/$target"
    if [[ -d "$regressions" ]] && compgen -G "$regressions/*" >/dev/null; then
        log="$scratch/$target.replay.log"
        "$exe" -timeout=5 "$regressions"/* >"$log" 2>&1
        status=$?
        if [[ $status -ne 0 ]] || grep -Eq "$sanitizerReport" "$log"; then
            cat "$log" >&2
            failed+=("$target (regression replay)")
        else
            echo "$target: $(ls "$regressions" | wc -l) regression inputs replayed clean"
        fi
    fi

    corpus="$scratch/corpus_$target"
    # Found inputs are kept in the build directory, outside the scratch copy.
    artifacts="$build/fuzz/artifacts/$target"
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp -r "$here/corpus/$target/." "$corpus/"
    log="$scratch/$target.log"
    "$exe" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [[ $status -ne 0 ]] || grep -Eq "$sanitizerReport" "$log"; then
        tail -n 60 "$log" >&2
        for found in "$artifacts"/*; do
            [[ -e "$found" ]] || continue
            kept="$here/regressions/$target/$(basename "$found")"
            echo "run_fuzz: $target found $found; once fixed, keep it as $kept" >&2
            od -c "$found" | head -n 20 >&2
        done
        failed+=("$target (exit $status)")
    else
        echo "$target: ${runs:-?} executions in ${seconds}s, nothing found"
    fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
    echo "run_fuzz: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "run_fuzz: all targets clean"
