#!/usr/bin/env bash
# How tavrel-pack's jobs speed up putting a soundtrack back:
#   tools/scripts/bench_pack.sh BUILD_DIR
# BUILD_DIR holds tavrel-pack and tools/make_tune (a release build);
# TAVREL_PACK and MAKE_TUNE name other programs instead.
#
# Rebuilds an archive of 16 stereo WV3.0 tracks with 16 tracks of 60 s of the
# synthesised tune (44,100 Hz; every track the same minute, so every job has
# the same work), with the default search and with --best, at --jobs 1, 2, 4,
# 8 and the default (the processors the tool may use); then puts one
# 4-minute stereo track back with --best at --jobs 1 and the default (its two
# channels are coded side by side), and one mono minute with --best (one
# chain, one processor). ONE_TRACK=1 runs only these single-track rows (a
# few minutes instead of a quarter of an hour). Prints each row's wall time
# (the median of ROUNDS runs, default 3; the --best rows run once, or
# BEST_ROUNDS times), its speed-up over --jobs 1 and its peak resident
# memory. Every output is compared with the --jobs 1 one.
#
# Then the cost of fitting the inputs to the game: 16 stereo tracks of 60 s
# at 48,000 Hz put back into a game of 16 full-length 44,100 Hz stereo
# entries, as a default rebuild and with --loudness match --rate match
# (each input converted to 44,100 Hz and brought to the loudness of the
# entry it replaces, measured on that entry's decoded samples), at --jobs 1
# and the default; the ratio of the two is the fit's cost (the goal: at most
# 1.2); each archive must equal its --jobs 1 one. FIT_ONLY=1 runs only these
# rows, ONE_TRACK=1 leaves them out.
#
# Scratch space: about 450 MB in BENCH_PACK_DIR (default
# BUILD_DIR/bench-pack), removed at the end.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
pack=${TAVREL_PACK:-$build/tavrel-pack}
make_tune=${MAKE_TUNE:-$build/tools/make_tune}
rounds=${ROUNDS:-3}
best_rounds=${BEST_ROUNDS:-1}
one_track=${ONE_TRACK:-0}
fit_only=${FIT_ONLY:-0}
work=${BENCH_PACK_DIR:-$build/bench-pack}
for program in "$pack" "$make_tune" /usr/bin/time; do
    if ! command -v "$program" >/dev/null; then
        echo "$0: $program is missing" >&2
        exit 1
    fi
done
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap 'rm -rf "$work"' EXIT
cd "$work"
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== making the tracks and the game archives in $work"
# The fit's rows: the game's entries full-length at 44,100 Hz, the inputs
# at 48,000 Hz.
fit_tracks=()
if [ "$one_track" != 1 ]; then
    "$make_tune" minute48.wav 60 2 48000
    "$make_tune" game-minute.wav 60 2 44100
    mkdir -p fit-game
    for i in $(seq -w 1 16); do
        cp minute48.wav "fit$i.wav"
        cp game-minute.wav "fit-game/fit$i.wav"
        fit_tracks+=("fit$i.wav")
    done
    (cd fit-game && "$pack" ../game-fit.fl4 "${fit_tracks[@]}" >/dev/null)
    rm -rf fit-game minute48.wav game-minute.wav
fi
tracks=()
if [ "$fit_only" != 1 ]; then
    "$make_tune" minute.wav 60 2 44100
    "$make_tune" long.wav 240 2 44100
    "$make_tune" mono.wav 60 1 44100
    "$make_tune" short.wav 1 2 44100
    mkdir -p game
    if [ "$one_track" != 1 ]; then
        for i in $(seq -w 1 16); do
            cp minute.wav "track$i.wav"
            tracks+=("track$i.wav")
        done
        # The game's entries: short sounds under the tracks' names.
        for t in "${tracks[@]}"; do
            cp short.wav "game/$t"
        done
        (cd game && "$pack" ../game.fl4 --jobs 1 "${tracks[@]}" >/dev/null)
    fi
    cp short.wav game/long.wav
    (cd game && "$pack" ../game-long.fl4 --jobs 1 long.wav >/dev/null)
    cp short.wav game/mono.wav
    (cd game && "$pack" ../game-mono.fl4 --jobs 1 mono.wav >/dev/null)
    rm -rf game minute.wav short.wav
fi

# summarise NAME FILE: the median wall time and the largest peak memory of
# the runs timed in FILE, into row_wall[NAME] and row_mib[NAME].
summarise() {
    row_wall[$1]=$(cut -d' ' -f1 "$2" | sort -n |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    row_mib[$1]=$(cut -d' ' -f2 "$2" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }')
}

# time_row NAME RUNS ARGS...: the median wall time and the largest peak
# memory of RUNS runs of tavrel-pack ARGS, into row_wall[NAME] and
# row_mib[NAME]; the archive is kept as NAME.fl4.
declare -A row_wall row_mib
time_row() {
    local name=$1 runs=$2 r
    shift 2
    : >"$name.times"
    for ((r = 0; r < runs; r++)); do
        # Every round writes a new archive: tavrel-pack replaces none without --force.
        rm -f "$name.fl4"
        /usr/bin/time -f '%e %M' -o "$name.time" "$pack" "$name.fl4" "$@" >/dev/null 2>"$name.err" || {
            echo "$0: tavrel-pack $name.fl4 $* failed" >&2
            cat "$name.err" >&2
            exit 1
        }
        cat "$name.time" >>"$name.times"
    done
    summarise "$name" "$name.times"
}

rows=()
searches=(default best)
[ "$one_track" != 1 ] && [ "$fit_only" != 1 ] || searches=()
for search in "${searches[@]}"; do
    options=()
    runs=$rounds
    if [ "$search" = best ]; then
        options=(--best)
        runs=$best_rounds
    fi
    for jobs in 1 2 4 8 default; do
        name="16x60s-$search-jobs-$jobs"
        job_option=()
        [ "$jobs" = default ] || job_option=(--jobs "$jobs")
        echo "== $name"
        time_row "$name" "$runs" --from game.fl4 "${options[@]}" "${job_option[@]}" "${tracks[@]}"
        rows+=("$name")
        if ! cmp -s "$name.fl4" "16x60s-$search-jobs-1.fl4"; then
            echo "$0: $name.fl4 differs from the archive one job writes" >&2
            exit 1
        fi
    done
done
single_jobs=(1 default)
[ "$fit_only" != 1 ] || single_jobs=()
for jobs in "${single_jobs[@]}"; do
    name="1x240s-best-jobs-$jobs"
    job_option=()
    [ "$jobs" = default ] || job_option=(--jobs "$jobs")
    echo "== $name"
    time_row "$name" "$best_rounds" --from game-long.fl4 --best "${job_option[@]}" long.wav
    rows+=("$name")
    if ! cmp -s "$name.fl4" "1x240s-best-jobs-1.fl4"; then
        echo "$0: $name.fl4 differs from the archive one job writes" >&2
        exit 1
    fi
done
if [ "$fit_only" != 1 ]; then
    echo "== 1x60s-mono-best-jobs-1"
    time_row 1x60s-mono-best-jobs-1 "$best_rounds" --from game-mono.fl4 --best --jobs 1 mono.wav
    rows+=(1x60s-mono-best-jobs-1)
fi

# The fit's cost, each pair run alternately so that the load weighs alike.
fit_rows=()
fit_jobs=(1 default)
[ "${#fit_tracks[@]}" -gt 0 ] || fit_jobs=()
for jobs in "${fit_jobs[@]}"; do
    job_option=()
    [ "$jobs" = default ] || job_option=(--jobs "$jobs")
    plain="fit-plain-jobs-$jobs"
    fitted="fit-match-jobs-$jobs"
    echo "== $plain, $fitted"
    : >"$plain.all"
    : >"$fitted.all"
    for ((round = 0; round < rounds; round++)); do
        time_row "$plain" 1 --from game-fit.fl4 "${job_option[@]}" "${fit_tracks[@]}"
        cat "$plain.times" >>"$plain.all"
        time_row "$fitted" 1 --from game-fit.fl4 --loudness match --rate match "${job_option[@]}" \
            "${fit_tracks[@]}"
        cat "$fitted.times" >>"$fitted.all"
    done
    for name in "$plain" "$fitted"; do
        summarise "$name" "$name.all"
    done
    fit_rows+=("$jobs")
    for name in "$plain" "$fitted"; do
        if [ "$jobs" != 1 ] && ! cmp -s "$name.fl4" "${name%default}1.fl4"; then
            echo "$0: $name.fl4 differs from ${name%default}1.fl4" >&2
            exit 1
        fi
    done
done

echo
echo "== tavrel-pack --from, wall time ($(nproc) processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average at the start: $load_at_start, at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-28s %10s %10s %10s\n' row "wall s" speed-up "peak MiB"
for name in "${rows[@]}"; do
    one=${name%-jobs-*}-jobs-1
    printf '%-28s %10.2f %10.2f %10s\n' "$name" "${row_wall[$name]}" \
        "$(awk -v a="${row_wall[$one]}" -v b="${row_wall[$name]}" 'BEGIN { print a / b }')" \
        "${row_mib[$name]}"
done
[ "${#rows[@]}" -eq 0 ] ||
    echo "(goal: at 8 jobs a speed-up of at least 0.7 x min(processors free, 16) = 5.6 with 8 free)"
echo
echo "== 16 x 60 s at 48,000 Hz into 44,100 Hz entries: a default rebuild and --loudness match --rate match"
printf '%-10s %12s %12s %8s %10s %10s\n' jobs "plain s" "fitted s" ratio "plain MiB" "fit MiB"
for jobs in "${fit_rows[@]}"; do
    plain="fit-plain-jobs-$jobs"
    fitted="fit-match-jobs-$jobs"
    printf '%-10s %12.2f %12.2f %8.3f %10s %10s\n' "$jobs" "${row_wall[$plain]}" "${row_wall[$fitted]}" \
        "$(awk -v a="${row_wall[$fitted]}" -v b="${row_wall[$plain]}" 'BEGIN { print a / b }')" \
        "${row_mib[$plain]}" "${row_mib[$fitted]}"
done
echo "(goal: a ratio of at most 1.2)"
