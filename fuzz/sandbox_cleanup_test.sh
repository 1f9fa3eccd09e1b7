#!/bin/sh
# A fuzz target that is killed leaves no sandbox behind once another starts,
# and one that exits removes its own:
#   sandbox_cleanup_test.sh TARGET_EXE SCRATCH_DIR
# TARGET_EXE is a target that makes a sandbox (a replay build of walk); it is
# killed while it waits for its input, a FIFO that nothing writes.
set -eu

exe=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tmp"
TMPDIR="$scratch/tmp"
export TMPDIR
mkfifo "$scratch/never-written"
printf 'not an archive' >"$scratch/input"

sandboxes() {
    find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'tavrel-fuzz-*' | wc -l
}

# Killed: nothing can remove its sandbox but the next target.
"$exe" "$scratch/never-written" >/dev/null 2>&1 &
pid=$!
tries=0
while [ "$(sandboxes)" -eq 0 ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "FAIL: the target made no sandbox"
        kill -9 "$pid"
        exit 1
    fi
    sleep 0.05
done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
if [ "$(sandboxes)" -ne 1 ]; then
    echo "FAIL: the killed target's sandbox is not there to be swept"
    exit 1
fi

# Another sandbox, of a process that still runs (this shell), is kept.
alive="$TMPDIR/tavrel-fuzz-walk-$$-keepme"
mkdir -p "$alive/work"

# The next target sweeps the dead one's sandbox and removes its own at exit.
"$exe" "$scratch/input" >/dev/null
left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'tavrel-fuzz-*')
if [ "$left" != "$alive" ]; then
    echo "FAIL: left in $TMPDIR:"
    echo "$left"
    exit 1
fi
rm -rf "$scratch"
echo "no sandbox left behind"
