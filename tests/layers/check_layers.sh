#!/usr/bin/env bash
# The tree's folders are its layers: a file may include its own folder and the
# folders below it, never one above it or beside it, nothing under the
# window includes the toolkit, and the engine asks the host nothing.
#   check_layers.sh SOURCE_DIR
set -uo pipefail
src="$1/src"

# Rank of each layer; folders of one rank must not include each other.
declare -A rank=([logic]=0 [model]=1 [transport]=1 [results]=1 [recording]=1 [engine]=2 [batch]=3 [window]=3 [app]=4)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for dir in "$src"/*/; do
    layer=$(basename "$dir")
    [[ -n ${rank[$layer]+x} ]] || fail "src/$layer is not a known layer (add it to check_layers.sh with its rank)"
done

while IFS= read -r -d '' file; do
    relative=${file#"$src"/}
    layer=${relative%%/*}
    [[ -n ${rank[$layer]+x} ]] || continue
    while IFS=: read -r line included; do
        target=${included%%/*}
        if [[ $included != */* ]]; then
            fail "$relative:$line includes \"$included\" without its folder"
            continue
        fi
        [[ -n ${rank[$target]+x} ]] || continue
        if [[ $target != "$layer" ]] && ((rank[$target] >= rank[$layer])); then
            fail "$relative:$line: $layer includes $target, which is not below it"
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
    # The host's facts come to the engine in its session (app/host_facts).
    if [[ $layer == engine ]]; then
        while IFS=: read -r line call; do
            fail "$relative:$line: engine calls $call (the session brings the host's facts)"
        done < <(grep -noE '\b(gethostname|getpwuid|getcwd)[[:space:]]*\(' "$file" | sed 's/[[:space:]]*($//')
    fi
    if [[ $layer != window && $layer != app ]] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<wx/' "$file"; then
        fail "$relative includes a wx header below the window"
    fi
done < <(find "$src" -type f \( -name "*.h" -o -name "*.cpp" \) -print0 | sort -z)

if ((failures)); then
    echo "check_layers.sh: $failures problems"
    exit 1
fi
echo "check_layers.sh: every include runs downward"
