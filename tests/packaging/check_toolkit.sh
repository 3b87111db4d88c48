#!/usr/bin/env bash
# The toolkit (wxWidgets, GTK) belongs to the window alone: no other source is
# compiled with its flags, and usb_tester_results links neither. In a build
# without the window nothing is compiled with them and no program links them.
# With the window, its own sources and the programs must show the toolkit, so
# a check that stopped finding it fails.
#   check_toolkit.sh SOURCE_DIR BUILD_DIR WINDOW(ON|OFF)
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build=$2
window=$3
commands=$build/compile_commands.json
toolkit_flags='wx-3\.2|gtk-3\.0|__WXGTK__|WXUSINGDLL'
toolkit_libraries='^(libwx_|libgtk-|libgdk-)'

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

[[ -s $commands ]] || {
    echo "FAIL: no $commands (configure with CMAKE_EXPORT_COMPILE_COMMANDS)"
    exit 1
}

# Sources that may see the toolkit: the window, the entry that starts it, the
# window's tests and the benchmark, which times the window.
may_see_toolkit() {
    [[ $window == ON ]] || return 1
    case $1 in
    src/window/* | src/app/main.cpp | tests/gui/* | bench/*) return 0 ;;
    esac
    return 1
}

compiled=0
window_with_toolkit=0
command=
while IFS= read -r line; do
    case $line in
    *'"command":'*) command=$line ;;
    *'"file":'*)
        file=${line#*\"file\": \"}
        file=${file%\"*}
        relative=${file#"$source_dir"/}
        compiled=$((compiled + 1))
        if [[ $command =~ $toolkit_flags ]]; then
            if may_see_toolkit "$relative"; then
                [[ $relative == src/window/* ]] && window_with_toolkit=$((window_with_toolkit + 1))
            else
                fail "$relative is compiled with the toolkit's flags"
            fi
        fi
        ;;
    esac
done <"$commands"
((compiled > 50)) || fail "only $compiled sources in $commands"

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
links_toolkit() { needed "$1" | grep -Eq "$toolkit_libraries"; }

programs=(usb_tester_results)
[[ $window == OFF ]] && programs+=(usb_tester usb_tester_fake)
for program in "${programs[@]}"; do
    if [[ ! -x $build/$program ]]; then
        fail "no $build/$program"
    elif links_toolkit "$build/$program"; then
        fail "$program links the toolkit: $(needed "$build/$program" | grep -E "$toolkit_libraries" | tr '\n' ' ')"
    fi
done

if [[ $window == ON ]]; then
    ((window_with_toolkit > 0)) || fail "no source of src/window is compiled with the toolkit's flags"
    links_toolkit "$build/usb_tester_fake" || fail "usb_tester_fake does not link the toolkit"
fi

if ((failures)); then
    echo "check_toolkit.sh: $failures problems"
    exit 1
fi
echo "check_toolkit.sh: $compiled sources, the toolkit only where the window is"
