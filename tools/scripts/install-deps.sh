#!/usr/bin/env bash
# Installs the Debian packages that the given make targets need and that are
# missing, then returns; installs nothing when everything is present.
#   tools/scripts/install-deps.sh TARGET...     (e.g. tools/scripts/install-deps.sh test asan)
# Runs apt-get through sudo when not root. "clang-rt" stands for the
# sanitizer and libFuzzer runtime of the installed clang (libclang-rt-N-dev).
set -euo pipefail

# One line per make target: the packages it needs.
declare -A needs=(
    [sample]="make cmake ninja-build g++"
    [test]="make cmake ninja-build g++ libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev"
    [lint]="make clang-format shellcheck"
    [asan]="make cmake ninja-build clang clang-rt libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev"
    [tsan]="make cmake ninja-build clang clang-rt libgtest-dev libgmock-dev libebur128-dev libsoxr-dev"
    [fuzz]="make cmake ninja-build clang clang-rt"
    [bench]="make cmake ninja-build g++ libbenchmark-dev libebur128-dev"
    [bench-e2e]="make cmake ninja-build g++ ffmpeg sox time"
    [bench-pack]="make cmake ninja-build g++ time"
    [windows]="make cmake ninja-build g++ libgtest-dev libgmock-dev libebur128-dev libsoxr-dev g++-mingw-w64-x86-64-posix wine64 locales"
    [dist]="make cmake ninja-build libgtest-dev g++-mingw-w64-x86-64-posix wine64"
    [bigendian]="make cmake ninja-build g++-s390x-linux-gnu qemu-user googletest"
    [32bit]="make cmake ninja-build g++-i686-linux-gnu qemu-user googletest"
    [web]="make nodejs clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32"
    [web-test]="make cmake ninja-build g++ nodejs chromium firefox-esr fonts-ipafont-gothic unzip"
    [npm]="npm"
    [clean]=""
)

if [ $# -eq 0 ]; then
    echo "usage: $0 TARGET... (one of: ${!needs[*]})" >&2
    exit 2
fi

wanted=()
for target in "$@"; do
    if [ -z "${needs[$target]+set}" ]; then
        echo "$0: no package list for target '$target'" >&2
        exit 2
    fi
    read -r -a list <<<"${needs[$target]}"
    wanted+=("${list[@]}")
done

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "$0: not root and no sudo; as root run: $*" >&2
        exit 1
    fi
}

updated=no
install_missing() {
    local missing=()
    local p
    for p in "$@"; do
        if ! installed "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}"
    if [ "$updated" = no ]; then
        as_root apt-get update -qq
        updated=yes
    fi
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# First everything named, then the runtime that matches the clang now present.
plain=()
want_rt=no
for p in "${wanted[@]}"; do
    if [ "$p" = clang-rt ]; then
        want_rt=yes
    else
        plain+=("$p")
    fi
done
install_missing "${plain[@]}"
if [ "$want_rt" = yes ]; then
    major=$(clang -dumpversion | cut -d. -f1)
    install_missing "libclang-rt-$major-dev"
fi
