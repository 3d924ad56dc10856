#!/usr/bin/env bash
# What keeping previous versions costs: `twsync run` with versions off
# (KeepVersions 0, as a configuration from before has it) and on (30 days), on
# the same trees, interleaved: a first copy into an empty folder, a no-op run,
# and a run that overwrites PERCENT % of the files.
#
#   bash bench/versions.sh [files] [folders] [repetitions] [percent] [twsync]
#
# Prints the median of each measurement and the ratio on/off.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-10000}
folders=${2:-250}
reps=${3:-5}
percent=${4:-10}
TWSYNC=${5:-$PWD/build/bin/twsync}

# TW_BENCH_DIR=/dev/shm leaves the disk out and shows the work the program adds.
work=$(mktemp -d "${TW_BENCH_DIR:-/var/tmp}/twversions.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/common.sh


run() { "$TWSYNC" run --quiet --config "$(twsync_config "$1" "$2" "keep$3" KeepVersions "$3")"; }

/usr/bin/python3 bench/maketree.py "$work/master" "$files" "$folders" 4096 >/dev/null
results=$work/results.txt
: > "$results"
for r in $(seq "$reps"); do
  # Each setting goes first every other time, so what the disk still does for
  # the one before weighs on both alike.
  order="0 30"; [ $((r % 2)) -eq 0 ] && order="30 0"
  for keep in $order; do
    a=$work/a-$keep b=$work/b-$keep
    rm -rf "$a" "$b" "$work/hist-keep$keep"; cp -a "$work/master" "$a"; mkdir -p "$b"
    sync; echo "$keep first $(timed run "$a" "$b" "$keep")" >> "$results"
    echo "$keep noop $(timed run "$a" "$b" "$keep")" >> "$results"
    /usr/bin/python3 bench/change.py "$a" "$percent" >/dev/null
    sync; echo "$keep overwrite $(timed run "$a" "$b" "$keep")" >> "$results"
  done
done
m() { awk -v k="$1" -v s="$2" '$1==k && $2==s {print $3}' "$results" | median; }
echo "Machine: $(nproc) cores; $(date -u +%Y-%m-%d); $files files of 4 KiB in $folders folders; $reps repetitions (medians, seconds)"
echo "| scenario | versions off | versions on (30 days) | on/off |"
echo "|---|---|---|---|"
for sc in first noop overwrite; do
  off=$(m 0 "$sc"); on=$(m 30 "$sc")
  printf '| %s | %.3f | %.3f | %.3f |\n' "$sc" "$off" "$on" "$(echo "$on / $off" | bc -l)"
done
