#!/usr/bin/env bash
# twsync watch: how soon a change reaches the other side, what a run started
# by one changed file costs against a full run that finds nothing to do, and
# what watching costs while nothing happens.
#
#  1. Latency: CHANGES files written one at a time into a watched pair at a
#     steady pace (one every PACE seconds, the default quiet time of 2 s);
#     each is timed from its write to the moment its copy is on the other side
#     with the same bytes. Median and 95th percentile.
#  2. A tree of 100,000 files in 2,000 folders, already in step, with the
#     pair's record: the full run that finds nothing to do (twsync watch's
#     first run, and twsync run timed from outside) against the run watching
#     starts after one file changed (its elapsedMs in the runEnded line; the
#     record is not written again, its changes go beside it).
#  3. Latency as in 1, on that tree: CHANGES new files, each in another of its
#     folders, one every PACE seconds.
#  4. Idle: the CPU time the watching process uses over IDLE seconds with no
#     change, and its memory per watched folder (resident size watching the
#     big tree, less watching a one-folder tree, per folder; the kernel keeps
#     about 1 KiB per watch besides, not counted in the resident size).
#
# Use a Release build folder of its own with the twsync and program_files targets:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   flock /tmp/tw-build.lock cmake --build build-bench --parallel 2 --target twsync program_files
#   bash bench/watch.sh [build folder] [changes] [pace seconds] [idle seconds]   (default build-bench 200 3 180)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build-bench}" && pwd)"
changes="${2:-200}"
pace="${3:-3}"
idle="${4:-180}"
python=/usr/bin/python3
twsync="$build/bin/twsync"
[ -x "$twsync" ] && [ -f "$build/bin/config.ini" ] || { echo "no $twsync or its program files" >&2; exit 1; }
grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" || echo "warning: $build is not a Release build" >&2

work="$(mktemp -d /var/tmp/twwatch.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do stop "$p"; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"
. "$src/bench/common.sh"

# start_watch CONFIG LOG -> the pid of a twsync watch writing JSON lines to LOG
start_watch() {
  "$twsync" watch --json --interval 0 -c "$1" > "$2" 2> "$2.err" &
  echo $!
}
# wait_line LOG ACTION COUNT: until LOG holds COUNT lines of ACTION
wait_line() {
  local n
  for _ in $(seq 6000); do
    n=$(grep -c "\"action\":\"$2\"" "$1" || true)
    [ "$n" -ge "$3" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $2 in $1" >&2; exit 1
}
last_elapsed() { grep '"action":"runEnded"' "$1" | tail -1 | sed 's/.*"elapsedMs":\([0-9]*\).*/\1/'; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# stop PID: SIGTERM, then until it is gone (started in a subshell, so no wait)
stop() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = twsync ] || return 0; kill -TERM "$1" 2>/dev/null || true; for _ in $(seq 600); do [ -e "/proc/$1" ] || return 0; sleep 0.05; done; }

echo "## twsync watch ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r))"
echo

# latency A B COUNT PACE [tree] > seconds per change: COUNT files written into
# A at a steady pace, each timed until B holds its copy; with "tree", each goes
# into another folder of the benchmark tree (top*/dir*), else into A's top.
latency() {
"$python" - "$@" <<'PY'
import os, sys, time
a, b, n, pace = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
tree = len(sys.argv) > 5 and sys.argv[5] == "tree"
start = time.monotonic()
for i in range(n):
    due = start + i * pace
    time.sleep(max(0.0, due - time.monotonic()))
    data = b"change %d\n" % i
    folder = ""
    if tree:
        d = (i * 37 + 11) % 2000
        folder = "top%03d/dir%05d" % (d % 44, d)
    name = os.path.join(folder, "f%04d.txt" % i)
    t0 = time.monotonic()
    with open(os.path.join(a, name), "wb") as f:
        f.write(data)
    target = os.path.join(b, name)
    while True:
        try:
            with open(target, "rb") as f:
                if f.read() == data:
                    break
        except OSError:
            pass
        if time.monotonic() - t0 > 60:
            print("timeout", file=sys.stderr)
            sys.exit(1)
        time.sleep(0.005)
    print("%.3f" % (time.monotonic() - t0))
PY
}
p95() { sort -g | awk '{a[NR]=$1} END {i=int(NR*0.95+0.999); if (i<1) i=1; print a[i]}'; }

# 1. Latency at a steady pace, default quiet time.
mkdir -p "$work/lat-a" "$work/lat-b"
cfg=$(twsync_config "$work/lat-a" "$work/lat-b" latency)
pid=$(start_watch "$cfg" "$work/lat.log"); pids+=("$pid")
wait_line "$work/lat.log" runEnded 1
latency "$work/lat-a" "$work/lat-b" "$changes" "$pace" > "$work/latencies.txt"
stop "$pid"
lat_median=$(median < "$work/latencies.txt")
lat_p95=$(p95 < "$work/latencies.txt")
echo "Latency, write to copy, $changes changes one every ${pace} s, quiet time 2 s:"
echo
echo "| median | 95th percentile |"
echo "|---|---|"
echo "| ${lat_median} s | ${lat_p95} s |"
echo

# 2. One changed file in 100,000 against a full no-op run.
"$python" "$src/bench/maketree.py" "$work/big-a" 100000 2000 256
cp -a "$work/big-a" "$work/big-b"
cfg=$(twsync_config "$work/big-a" "$work/big-b" big)
"$twsync" run -q -c "$cfg" > /dev/null 2>&1 || true # the pair's record
full_outside=$(timed "$twsync" run -q -c "$cfg")
pid=$(start_watch "$cfg" "$work/big.log"); pids+=("$pid")
wait_line "$work/big.log" runEnded 1
full_ms=$(last_elapsed "$work/big.log")
folders_watched=$(grep '"action":"watching"' "$work/big.log" | sed 's/.*"folders":\([0-9]*\).*/\1/')
rss_big=$(rss_kib "$pid")
watched_ms=()
for i in 1 2 3 4 5 6 7 8 9; do
  echo "changed $i" > "$work/big-a/top007/dir00007/file$(printf %06d $((7 + 2000 * i))).dat"
  wait_line "$work/big.log" runEnded $((1 + i))
  watched_ms+=("$(last_elapsed "$work/big.log")")
done
watched_median=$(printf '%s\n' "${watched_ms[@]}" | median)
record=$(ls "$cfg.pairs/"*.txt)
record_kb=$(( $(stat -c %s "$record") / 1024 ))
changes_b=$(stat -c %s "$record.changes" 2>/dev/null || echo 0)

# 3. Latency on the big tree, each change in another folder.
latency "$work/big-a" "$work/big-b" "$changes" "$pace" tree > "$work/big-latencies.txt"
big_median=$(median < "$work/big-latencies.txt")
big_p95=$(p95 < "$work/big-latencies.txt")
big_runs=$(grep -c '"action":"runEnded"' "$work/big.log")

# 4. Idle CPU and memory, on the big tree's watch.
t0=$(cpu_ticks "$pid")
sleep "$idle"
t1=$(cpu_ticks "$pid")
hz=$(getconf CLK_TCK)
idle_cpu_ms=$(( (t1 - t0) * 1000 / hz ))
stop "$pid"

mkdir -p "$work/one-a" "$work/one-b"
cfg=$(twsync_config "$work/one-a" "$work/one-b" one)
pid=$(start_watch "$cfg" "$work/one.log"); pids+=("$pid")
wait_line "$work/one.log" runEnded 1
rss_one=$(rss_kib "$pid")
stop "$pid"
per_folder=$(echo "($rss_big - $rss_one) * 1024 / ($folders_watched - 2)" | bc)

echo "100,000 files in 2,000 folders, both sides alike, record $record_kb KiB (times in ms):"
echo
echo "| full no-op run (watch's first run) | full no-op run (twsync run, whole process) | run after one changed file (median of 9) | ratio |"
echo "|---|---|---|---|"
echo "| $full_ms | $(echo "$full_outside * 1000 / 1" | bc) | $watched_median | $(echo "scale=0; $full_ms / ($watched_median + (${watched_median} == 0))" | bc)x |"
echo
echo "Runs after one changed file, each (ms): ${watched_ms[*]}; the changes beside the record after them: $changes_b bytes."
echo
echo "Latency on that tree, write to copy, $changes new files one every ${pace} s, each in another folder ($((big_runs - 10)) runs):"
echo
echo "| median | 95th percentile |"
echo "|---|---|"
echo "| ${big_median} s | ${big_p95} s |"
echo
echo "Idle, watching $folders_watched folders: $idle_cpu_ms ms of CPU time in $idle s;"
echo "resident size $rss_big KiB against $rss_one KiB for a one-folder pair: about $per_folder bytes per watched folder in the program (plus about 1 KiB per watch in the kernel)."
