#!/bin/sh
# Line coverage of src/ reached by the fuzz targets: builds their replays with
# clang's source-based coverage into build/fuzz-coverage, runs each over its
# seeds, its kept reproducers and the corpus a fuzzing run left, and prints
# llvm-cov's report of src/ (also in build/fuzz-coverage/report.txt).
#   fuzz/coverage.sh [CORPUS_DIR]
# CORPUS_DIR holds a folder per target (build/fuzz/fuzz-run/corpus, what
# make fuzz leaves, unless given). Needs clang, llvm-profdata and llvm-cov.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
corpora=$(cd "${1:-$root/build/fuzz/fuzz-run/corpus}" 2>/dev/null && pwd || echo "")
build="$root/build/fuzz-coverage"
flags="-fprofile-instr-generate -fcoverage-mapping"

# The targets and their seeds' folders, as fuzz/targets.cmake lists them.
targets=$(sed -n 's/^tavrel_fuzz_target(\([a-z_]*\) SEEDS \([a-z_]*\).*/\1:\2/p' "$here/targets.cmake")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DTAVREL_TESTS=ON "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
replays=""
for t in $targets; do
    replays="$replays ${t%%:*}_replay"
done
# shellcheck disable=SC2086
cmake --build "$build" --target tavrel_fuzz_seeds $replays >/dev/null

run="$build/coverage-run"
rm -rf "$run"
mkdir -p "$run/profiles" "$run/tmp"
LLVM_PROFILE_FILE="$run/seeds.profraw" "$build/tests/tavrel_fuzz_seeds" "$run/seeds"
binary=""
objects=""
for t in $targets; do
    name=${t%%:*}
    inputs="$run/seeds/${t#*:} $here/regressions/$name"
    if [ -n "$corpora" ] && [ -d "$corpora/$name" ] && [ -n "$(ls -A "$corpora/$name")" ]; then
        inputs="$inputs $corpora/$name"
    fi
    # shellcheck disable=SC2086
    TMPDIR="$run/tmp" LLVM_PROFILE_FILE="$run/profiles/$name-%p.profraw" \
        "$build/tests/${name}_replay" $inputs >"$run/$name.log" 2>&1 ||
        echo "$name: the replay failed (see $run/$name.log)" >&2
    if [ -z "$binary" ]; then
        binary="$build/tests/${name}_replay"
    else
        objects="$objects -object $build/tests/${name}_replay"
    fi
done
llvm-profdata merge -sparse "$run"/profiles/*.profraw -o "$run/all.profdata"
# shellcheck disable=SC2086
llvm-cov report "$binary" $objects -instr-profile="$run/all.profdata" "$root/src" >"$build/report.txt"
cat "$build/report.txt"
