#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what clang-format-14
# makes of it with the .clang-format at the root.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h' 2>/dev/null || find src tests bench fuzz -name '*.c' -o -name '*.cpp' -o -name '*.h')
unformatted=()
for file in "${files[@]}"; do
  [[ -f "$file" ]] || continue
  if ! clang-format-14 --style=file "$file" | cmp -s - "$file"; then
    unformatted+=("$file")
  fi
done
if (( ${#unformatted[@]} )); then
  echo "check-format.sh: not formatted with clang-format-14 (run: clang-format-14 -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
