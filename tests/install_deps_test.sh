#!/usr/bin/env bash
# tools/scripts/install-deps.sh against stand-ins for dpkg-query, apt-get, sudo, id
# and clang that record how they were called: what it installs, when it
# updates the package lists, when it goes through sudo (and that it stops
# when there is none), which clang runtime it picks, and that it refuses a
# target it has no list for.
set -u
script="$(cd "$(dirname "$0")/.." && pwd)/tools/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake="$work/bin"
mkdir -p "$fake"
log="$work/calls"

cat >"$fake/dpkg-query" <<'EOF'
#!/bin/sh
# The last argument is the package; FAKE_INSTALLED lists the installed ones.
for p; do :; done
case " $FAKE_INSTALLED " in *" $p "*) printf installed ;; *) printf not-installed ;; esac
EOF
cat >"$fake/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
EOF
cat >"$fake/sudo" <<'EOF'
#!/bin/sh
echo "sudo" >>"$FAKE_LOG"
exec "$@"
EOF
cat >"$fake/id" <<'EOF'
#!/bin/sh
echo "$FAKE_UID"
EOF
cat >"$fake/clang" <<'EOF'
#!/bin/sh
echo 17.0.6
EOF
chmod +x "$fake"/*
# The same stand-ins and bash, without sudo or anything else on the search path.
no_sudo="$work/no-sudo"
mkdir -p "$no_sudo"
cp "$fake/dpkg-query" "$fake/apt-get" "$fake/id" "$no_sudo"
ln -s "$(command -v bash)" "$no_sudo/bash"
search_path="$fake:$PATH"

passed=0
failed=0
# check NAME EXPECTED_STATUS EXPECTED_OUTPUT EXPECTED_CALLS INSTALLED UID TARGET...
check() {
    local name=$1 want_status=$2 want_out=$3 want_calls=$4 installed=$5 uid=$6
    shift 6
    : >"$log"
    local out status
    out=$(PATH="$search_path" FAKE_INSTALLED="$installed" FAKE_UID="$uid" FAKE_LOG="$log" \
        "$script" "$@" 2>&1)
    status=$?
    local calls
    calls=$(cat "$log")
    if [ "$status" = "$want_status" ] && [ "$out" = "$want_out" ] && [ "$calls" = "$want_calls" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED %s\n  status %s (want %s)\n  output: %s\n  want:   %s\n  calls:\n%s\n  want:\n%s\n' \
            "$name" "$status" "$want_status" "$out" "$want_out" "$calls" "$want_calls"
    fi
}

test_pkgs="make cmake ninja-build g++ libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev"
fuzz_pkgs="make cmake ninja-build clang"

check "all present: nothing installed, no update" 0 "" "" "$test_pkgs" 0 test

check "one missing: one update, then only it" 0 \
    "Installing Debian packages: libgmock-dev" \
    "apt-get update -qq
apt-get install -y -qq --no-install-recommends libgmock-dev" \
    "make cmake ninja-build g++ libgtest-dev e2fsprogs mount libebur128-dev libsoxr-dev" 0 test

check "not root: through sudo" 0 \
    "Installing Debian packages: ninja-build" \
    "sudo
apt-get update -qq
sudo
apt-get install -y -qq --no-install-recommends ninja-build" \
    "make cmake g++ libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev" 1000 test

check "two targets: each package once" 0 \
    "Installing Debian packages: make cmake ninja-build g++ libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev" \
    "apt-get update -qq
apt-get install -y -qq --no-install-recommends make cmake ninja-build g++ libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev" \
    "" 0 sample test

check "clang runtime by the installed clang's major version" 0 \
    "Installing Debian packages: libclang-rt-17-dev" \
    "apt-get update -qq
apt-get install -y -qq --no-install-recommends libclang-rt-17-dev" \
    "$fuzz_pkgs" 0 fuzz

check "clang runtime present: nothing installed" 0 "" "" "$fuzz_pkgs libclang-rt-17-dev" 0 fuzz

check "clang and its runtime missing: one update for both" 0 \
    "Installing Debian packages: clang
Installing Debian packages: libclang-rt-17-dev" \
    "apt-get update -qq
apt-get install -y -qq --no-install-recommends clang
apt-get install -y -qq --no-install-recommends libclang-rt-17-dev" \
    "make cmake ninja-build" 0 fuzz

search_path="$no_sudo"
check "not root and no sudo: refused, nothing run" 1 \
    "Installing Debian packages: ninja-build
$script: not root and no sudo; as root run: apt-get update -qq" "" \
    "make cmake g++ libgtest-dev libgmock-dev e2fsprogs mount libebur128-dev libsoxr-dev" 1000 test
search_path="$fake:$PATH"

check "unknown target refused" 2 \
    "$script: no package list for target 'nosuch'" "" "" 0 nosuch

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
