#!/usr/bin/env bash
# Whole-archive speed of tavrel against the least a program can do for the
# same work and against the tools a user would otherwise pick, all on the
# project's synthesised tune:
#   tools/scripts/bench_e2e.sh BUILD_DIR
# BUILD_DIR holds tavrel, tavrel-pack, tools/make_tune, tools/make_random_wv3,
# tools/minimal_extract and tools/tight_extract (a release build); TAVREL,
# TAVREL_PACK, MAKE_TUNE, MAKE_RANDOM, MINIMAL and TIGHT name other programs
# instead.
#
# It packs six archives of about 200 MB of WAV output each (WV3.0 mono, WV3.0
# stereo and WV5A stereo, each in entries of 10 MB and of 64 MB), makes MS-ADPCM
# and IMA-ADPCM WAV files of the same samples with ffmpeg, then runs ROUNDS
# rounds (default 7) of, in a rotating order: tavrel on every archive into an
# empty folder and into one where its files already exist, minimal_extract
# (the same decoders, only the reads and writes around them, which must give
# the same files) on every archive into an empty folder, ffmpeg -threads 1
# and sox turning each ADPCM file into 16-bit PCM, and dd writing as many bytes
# as the WV5A archives give (in 1 MiB blocks, and in blocks of 10 and 64 MB,
# one write per file). Two more archives of 10 entries of 10 MB of random
# valid WV3.0 blocks, mono and stereo, are extracted by tavrel and by
# tight_extract, a plain-C loop that shares nothing with tavrel, both into an
# empty folder. Every command starts after a sync, with no dirty pages
# left by the one before. It prints medians, tavrel's speed as a fraction of
# minimal_extract's and tight_extract's, the ratios the project aims at, and tavrel's peak
# resident memory against its budget.
#
# Scratch space: about 2.5 GB in BENCH_E2E_DIR (default BUILD_DIR/bench-e2e),
# removed at the end. BENCH_E2E_KEEP=1 keeps the archives and ADPCM files
# (0.6 GB) there and uses them again in the next run.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
tavrel=${TAVREL:-$build/tavrel}
pack=${TAVREL_PACK:-$build/tavrel-pack}
make_tune=${MAKE_TUNE:-$build/tools/make_tune}
minimal=${MINIMAL:-$build/tools/minimal_extract}
make_random=${MAKE_RANDOM:-$build/tools/make_random_wv3}
tight=${TIGHT:-$build/tools/tight_extract}
rounds=${ROUNDS:-7}
work=${BENCH_E2E_DIR:-$build/bench-e2e}
for program in "$tavrel" "$pack" "$make_tune" "$minimal" "$make_random" "$tight" ffmpeg sox soxi /usr/bin/time dd; do
    if ! command -v "$program" >/dev/null; then
        echo "$0: $program is missing" >&2
        exit 1
    fi
done
if [ "$rounds" -lt 1 ]; then
    echo "$0: ROUNDS must be at least 1" >&2
    exit 2
fi

keep=${BENCH_E2E_KEEP:-0}
if [ "$keep" = 1 ] && [ -f "$work/in/complete" ]; then
    rm -rf "$work/out" "$work/times"
else
    rm -rf "$work"
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ "$keep" = 1 ]; then
    trap 'rm -rf "$work/out" "$work/times"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi

# 100,000,000 samples: 200 MB of PCM, as 20 entries of 10 MB or 3 of 64 MB and
# one of 8 MB.
rate=44100
mono_frames=100000000
stereo_frames=50000000

# split TUNE.wav DIR FRAMES_PER_PART TOTAL_FRAMES: consecutive parts of the tune
split_tune() {
    local tune=$1 dir=$2 per=$3 total=$4 start=0 n=1
    mkdir -p "$dir"
    while [ "$start" -lt "$total" ]; do
        local len=$((total - start < per ? total - start : per))
        sox "$tune" "$(printf '%s/part%02d.wav' "$dir" "$n")" trim "${start}s" "${len}s"
        start=$((start + len))
        n=$((n + 1))
    done
}

# The six archives and four ADPCM files, from the tune.
make_inputs() {
    echo "== making the tune, the archives and the ADPCM files in $work"
    # A second more than needed, so that the parts can be cut exactly.
    "$make_tune" mono.wav $((mono_frames / rate + 1)) 1 $rate
    "$make_tune" stereo.wav $((stereo_frames / rate + 1)) 2 $rate
    for entry in 10 64; do
        split_tune mono.wav "parts-m$entry" $((entry * 500000)) $mono_frames
        "$pack" "in/wv3-mono-$entry.fl4" --force "parts-m$entry"/*.wav
        split_tune stereo.wav "parts-s$entry" $((entry * 250000)) $stereo_frames
        "$pack" "in/wv3-stereo-$entry.fl4" --force "parts-s$entry"/*.wav
        "$pack" "in/wv5a-stereo-$entry.fl4" --force --format wv5a "parts-s$entry"/*.wav
        rm -rf "parts-m$entry" "parts-s$entry"
    done
    sox mono.wav in/mono-pcm.wav trim 0 "${mono_frames}s"
    sox stereo.wav in/stereo-pcm.wav trim 0 "${stereo_frames}s"
    rm mono.wav stereo.wav
    for layout in mono stereo; do
        ffmpeg -v error -i "in/$layout-pcm.wav" -c:a adpcm_ms "in/$layout-ms.wav"
        ffmpeg -v error -i "in/$layout-pcm.wav" -c:a adpcm_ima_wav "in/$layout-ima.wav"
        rm "in/$layout-pcm.wav"
    done
    touch in/complete
}

cd "$work"
mkdir -p in out
[ -f in/complete ] || make_inputs
# Quick to make, so also added to inputs kept from before they were part.
[ -f in/random-mono.fl4 ] || "$make_random" in/random-mono.fl4 1 10 10000000
[ -f in/random-stereo.fl4 ] || "$make_random" in/random-stereo.fl4 2 10 10000000

archives=(wv3-mono-10 wv3-mono-64 wv3-stereo-10 wv3-stereo-64 wv5a-stereo-10 wv5a-stereo-64)
randoms=(random-mono random-stereo)
adpcm=(mono-ms mono-ima stereo-ms stereo-ima)

# Every job is a name and a command run in a folder; "empty" jobs get a new
# empty folder each time, the others keep theirs.
declare -A job_dir job_fresh job_samples job_bytes
jobs=()
add_job() {
    local name=$1 fresh=$2
    jobs+=("$name")
    job_fresh[$name]=$fresh
    job_dir[$name]=$work/out/$name
}
for a in "${archives[@]}"; do
    add_job "tavrel-$a-empty" yes
    add_job "tavrel-$a-exists" no
    add_job "minimal-$a-empty" yes
done
for a in "${randoms[@]}"; do
    add_job "tavrel-$a-empty" yes
    add_job "tight-$a-empty" yes
done
for f in "${adpcm[@]}"; do
    add_job "ffmpeg-$f" yes
    add_job "sox-$f" yes
done
# dd with the common 1 MiB blocks, and with blocks of an entry's samples (one
# write per file; tavrel writes 512 KiB stretches as it decodes).
dd_blocks=(1048576 10000000 64000000)
for b in "${dd_blocks[@]}"; do
    add_job "dd-$b" yes
done

# Sets `cmd` to the job's program and arguments.
job_command() {
    local name=$1
    case $name in
        tavrel-*) local a=${name#tavrel-}; cmd=("$tavrel" "$work/in/${a%-*}.fl4") ;;
        minimal-*) local a=${name#minimal-}; cmd=("$minimal" "$work/in/${a%-*}.fl4") ;;
        tight-*) local a=${name#tight-}; cmd=("$tight" "$work/in/${a%-*}.fl4") ;;
        ffmpeg-*) cmd=(ffmpeg -v error -threads 1 -i "$work/in/${name#ffmpeg-}.wav" -c:a pcm_s16le out.wav) ;;
        sox-*) cmd=(sox "$work/in/${name#sox-}.wav" -b 16 -e signed-integer out.wav) ;;
        dd-*) cmd=(dd if=/dev/zero of=out.bin "bs=${name#dd-}" "count=$dd_bytes" iflag=count_bytes status=none) ;;
    esac
}

# Bytes written into a folder, and the 16-bit samples in its WAV files.
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
folder_samples() {
    local total=0 f
    for f in "$1"/*.wav; do
        total=$((total + $(soxi -s "$f") * $(soxi -c "$f")))
    done
    echo "$total"
}

# run JOB: one timed run; appends "wall cpu rss_kib" to $work/times/JOB.
mkdir -p times
run() {
    local name=$1 dir=${job_dir[$1]}
    if [ "${job_fresh[$name]}" = yes ]; then
        rm -rf "$dir"
    fi
    mkdir -p "$dir"
    local cmd
    job_command "$name"
    sync
    local t0=$EPOCHREALTIME
    # `times` in the subshell gives the CPU time of its children to the
    # millisecond: "0m0.001s 0m0.000s" (its own), then "0m0.123s 0m0.045s".
    local times
    times=$(cd "$dir" && /usr/bin/time -f %M -o "$work/rss" "${cmd[@]}" >"$work/stdout" 2>"$work/stderr" &&
        times) || {
        echo "$0: $name failed: ${cmd[*]}" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    local t1=$EPOCHREALTIME
    echo "$t0 $t1 ${times##*$'\n'}" | awk -v rss="$(cat "$work/rss")" '{
        split($3, u, /[ms]/); split($4, s, /[ms]/)
        printf "%.6f %.3f %d\n", $2 - $1, u[1] * 60 + u[2] + s[1] * 60 + s[2], rss }' >>"times/$name"
    if grep -q "デコードできません\|書き込めません" <(iconv -f CP932 -t UTF-8 "$work/stdout" 2>/dev/null); then
        echo "$0: $name: an entry was not extracted" >&2
        exit 1
    fi
}

# A first untimed run of each: the folders where files already exist, the byte
# and sample counts, and each entry's memory budget.
declare -A budget_kib
for name in "${jobs[@]}"; do
    [[ $name == dd-* ]] && continue
    run "$name"
    : >"times/$name"
    job_bytes[$name]=$(folder_bytes "${job_dir[$name]}")
    job_samples[$name]=$(folder_samples "${job_dir[$name]}")
    if [[ $name == tavrel-*-empty ]]; then
        # The largest entry plus its samples, plus 4 MiB.
        budget_kib[$name]=$(iconv -f CP932 -t UTF-8 "$work/stdout" |
            sed -n 's/^  \(.*\)  Offset=0x[0-9A-F]*, Size=\([0-9]*\)$/\1 \2/p' |
            while read -r entry size; do
                wav="${job_dir[$name]}/${entry%.*}.wav"
                echo $((size + $(stat -c %s "$wav") - 44))
            done | sort -n | tail -n 1 | awk '{ print int(($1 + 4 * 1048576) / 1024) }')
    fi
done
# The yardstick counts only if it did the same work.
for a in "${archives[@]}"; do
    if ! diff -rq "${job_dir[tavrel-$a-empty]}" "${job_dir[minimal-$a-empty]}" >/dev/null; then
        echo "$0: minimal_extract and tavrel wrote different files from $a.fl4" >&2
        exit 1
    fi
done
for a in "${randoms[@]}"; do
    if ! diff -rq "${job_dir[tavrel-$a-empty]}" "${job_dir[tight-$a-empty]}" >/dev/null; then
        echo "$0: tight_extract and tavrel wrote different files from $a.fl4" >&2
        exit 1
    fi
done
dd_bytes=${job_bytes[tavrel-wv5a-stereo-10-empty]}
for b in "${dd_blocks[@]}"; do
    job_samples[dd-$b]=$((dd_bytes / 2))
done

echo "== $rounds rounds of ${#jobs[@]} commands, interleaved"
for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < ${#jobs[@]}; i++)); do
        run "${jobs[(i + r * 5) % ${#jobs[@]}]}"
    done
    echo "round $((r + 1)) done"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A wall cpu rss
for name in "${jobs[@]}"; do
    wall[$name]=$(cut -d' ' -f1 "times/$name" | median)
    cpu[$name]=$(cut -d' ' -f2 "times/$name" | median)
    rss[$name]=$(cut -d' ' -f3 "times/$name" | sort -n | tail -n 1)
done

echo
echo "== medians of $rounds runs ($(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
printf '%-28s %10s %10s %12s %12s %10s\n' command "wall s" "cpu s" "M samples" "M samples/s" "peak MiB"
for name in "${jobs[@]}"; do
    printf '%-28s %10.4f %10.3f %12.3f %12.1f %10.1f\n' "$name" "${wall[$name]}" "${cpu[$name]}" \
        "$(awk -v s="${job_samples[$name]}" 'BEGIN { print s / 1e6 }')" \
        "$(awk -v s="${job_samples[$name]}" -v t="${wall[$name]}" 'BEGIN { print s / t / 1e6 }')" \
        "$(awk -v k="${rss[$name]}" 'BEGIN { print k / 1024 }')"
done

# ratio A B: how many times A's samples per second B's are, by wall time
ratio() {
    awk -v sa="${job_samples[$1]}" -v ta="${wall[$1]}" -v sb="${job_samples[$2]}" -v tb="${wall[$2]}" \
        'BEGIN { printf "%.2f", (sa / ta) / (sb / tb) }'
}
echo
echo "== tavrel as a fraction of minimal_extract (samples per second, wall time, into an empty folder)"
for a in "${archives[@]}"; do
    case $a in
        wv3-*-10) target=" (target >= 0.95)" ;;
        *) target="" ;;
    esac
    echo "$a: $(ratio "tavrel-$a-empty" "minimal-$a-empty")$target"
done
echo
echo "== tavrel as a fraction of tight_extract, the plain-C loop (samples per second, wall time, into an empty folder)"
for a in "${randoms[@]}"; do
    echo "$a: $(ratio "tavrel-$a-empty" "tight-$a-empty") (target >= 0.95)"
done
echo
echo "== 64 MB entries against 10 MB ones (samples per second, into an empty folder; target >= 1)"
for layout in wv3-mono wv3-stereo wv5a-stereo; do
    echo "tavrel $layout: $(ratio "tavrel-$layout-64-empty" "tavrel-$layout-10-empty")," \
        "minimal_extract $layout: $(ratio "minimal-$layout-64-empty" "minimal-$layout-10-empty")"
done
echo
echo "== into a folder where the files exist against an empty one (samples per second)"
for a in "${archives[@]}"; do
    echo "$a: $(ratio "tavrel-$a-exists" "tavrel-$a-empty")"
done
echo
echo "== ratios (samples per second, wall time, into an empty folder)"
for entry in 10 64; do
    echo "WV3.0 mono,   $entry MB entries, vs ffmpeg MS-ADPCM mono:   $(ratio "tavrel-wv3-mono-$entry-empty" ffmpeg-mono-ms)x (target >= 3.3)"
done
for entry in 10 64; do
    echo "WV3.0 stereo, $entry MB entries, vs ffmpeg MS-ADPCM stereo: $(ratio "tavrel-wv3-stereo-$entry-empty" ffmpeg-stereo-ms)x (target >= 4.5)"
done
for entry in 10 64; do
    name="tavrel-wv5a-stereo-$entry-empty"
    for b in 1048576 $((entry * 1000000)); do
        echo "WV5A stereo,  $entry MB entries, time vs dd bs=$b writing $dd_bytes bytes:" \
            "$(awk -v a="${wall[$name]}" -v b="${wall[dd-$b]}" 'BEGIN { printf "%.2f", a / b }')x (target <= 2)"
    done
done
echo
echo "== tavrel's peak resident memory (budget: largest entry + its samples + 4 MiB)"
for a in "${archives[@]}"; do
    peak=$(printf '%s\n' "${rss[tavrel-$a-empty]}" "${rss[tavrel-$a-exists]}" | sort -n | tail -n 1)
    printf '%-16s %8.1f MiB of %8.1f MiB\n' "$a" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="${budget_kib[tavrel-$a-empty]}" 'BEGIN { print k / 1024 }')"
done
