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
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
timed() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo "$t1 - $t0" | bc -l; }

config() { # a b keep -> config path
  local cfg=$work/twsync-$3.ini hist=$work/hist-$3
  mkdir -p "$hist"; [ -f "$hist/history.txt" ] || printf 'History\r\n' > "$hist/history.txt"
  printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$hist" \
    Options 0001010000 Folders1 "$1/...*" Folders2 "$2/...*" Exceptions "" KeepVersions "$3" > "$cfg"
  echo "$cfg"
}
run() { "$TWSYNC" run --quiet --config "$(config "$1" "$2" "$3")"; }

/usr/bin/python3 bench/maketree.py "$work/master" "$files" "$folders" 4096 >/dev/null
results=$work/results.txt
: > "$results"
for r in $(seq "$reps"); do
  # Each setting goes first every other time, so what the disk still does for
  # the one before weighs on both alike.
  order="0 30"; [ $((r % 2)) -eq 0 ] && order="30 0"
  for keep in $order; do
    a=$work/a-$keep b=$work/b-$keep
    rm -rf "$a" "$b" "$work/hist-$keep"; cp -a "$work/master" "$a"; mkdir -p "$b"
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
