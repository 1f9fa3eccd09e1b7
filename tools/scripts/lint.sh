#!/usr/bin/env bash
# The checks CI runs first, which change nothing: clang-format (the
# repository's .clang-format) over every C and C++ file of the tree, then
# ShellCheck over every shell script. Both run; it fails when either finds
# something (clang-format -i FILE mends a file's format).
#   tools/scripts/lint.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

mapfile -t sources < <(
    find src tests tools fuzz bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \)
    find web -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \)
)
mapfile -t scripts < <(
    printf '%s\n' dev .ci/run
    find tools/scripts fuzz tests -maxdepth 1 -type f -name '*.sh'
)

status=0
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}" || status=1
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || status=1
exit "$status"
