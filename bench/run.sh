#!/usr/bin/env bash
# Measures `twsync run` against rsync (two runs with --update, one per direction),
# unison (-batch -times), `cp -a` and the stat floor, side by side in one run.
#
#   bash bench/run.sh [small|large|all] [repetitions]
#
# small: 10,000 files of 4 KiB in 250 folders; large: 100,000 files of 1 KiB in
# 2,000 folders. Prints the median of each measurement and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
which_sets=${1:-all}
reps=${2:-3}

need=()
for p in rsync unison time bc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target twsync statfloor program_files >/dev/null
TWSYNC=$PWD/build-bench/bin/twsync
FLOOR=$PWD/build-bench/bench/statfloor

work=$(mktemp -d /var/tmp/twbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
source bench/common.sh


run_twsync() { "$TWSYNC" run --quiet --config "$(twsync_config "$1" "$2")"; }
run_rsync() { rsync -a --update "$1/" "$2/" && rsync -a --update "$2/" "$1/"; }
run_unison() { UNISON=$work/unison-$(basename "$1") unison "$1" "$2" -batch -times -silent -confirmbigdel=false; }
run_cp() { cp -a "$1/." "$2/"; }

results=$work/results.txt
: > "$results"
record() { echo "$1 $2 $3" >> "$results"; } # set scenario seconds

bench_set() { # name files folders size
  local set=$1 files=$2 folders=$3 size=$4
  echo "== $set: $files files of $size bytes in $folders folders" >&2
  /usr/bin/python3 bench/maketree.py "$work/master-$set" "$files" "$folders" "$size"
  for tool in twsync rsync unison cp; do
    local a=$work/$set-$tool-a b=$work/$set-$tool-b
    rm -rf "$a"; cp -a "$work/master-$set" "$a"
    for r in $(seq "$reps"); do
      rm -rf "$b" "$work/unison-$(basename "$a")"; mkdir -p "$b"
      sync; record "$set" "first-$tool" "$(timed run_$tool "$a" "$b")"
    done
    [ "$tool" = cp ] && continue
    for r in $(seq "$reps"); do record "$set" "noop-$tool" "$(timed run_$tool "$a" "$b")"; done
    for r in $(seq "$reps"); do
      /usr/bin/python3 bench/change.py "$a" 1 >/dev/null
      record "$set" "change-$tool" "$(timed run_$tool "$a" "$b")"
    done
  done
  local a=$work/$set-twsync-a b=$work/$set-twsync-b
  for r in $(seq "$reps"); do record "$set" floor "$(timed "$FLOOR" "$a" "$b")"; done
  # Peak memory of twsync: a first copy and a no-op run.
  rm -rf "$b"; mkdir -p "$b"
  /usr/bin/time -f %M -o "$work/mem1" "$TWSYNC" run --quiet --config "$(twsync_config "$a" "$b")"
  /usr/bin/time -f %M -o "$work/mem2" "$TWSYNC" run --quiet --config "$(twsync_config "$a" "$b")"
  record "$set" mem-first-kb "$(cat "$work/mem1")"
  record "$set" mem-noop-kb "$(cat "$work/mem2")"
  rm -rf "$work/$set-"* "$work/master-$set"
}

case "$which_sets" in
  small) bench_set small 10000 250 4096 ;;
  large) bench_set large 100000 2000 1024 ;;
  all) bench_set small 10000 250 4096; bench_set large 100000 2000 1024 ;;
esac

m() { awk -v s="$1" -v k="$2" '$1==s && $2==k {print $3}' "$results" | median; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo
echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB; $(date -u +%Y-%m-%d); repetitions: $reps (medians, seconds)"
for set in small large; do
  grep -q "^$set " "$results" || continue
  echo
  echo "### $set"
  echo "| scenario | twsync | rsync two-way | unison | cp -a | floor | twsync/rsync | twsync/unison | twsync/floor | twsync/cp |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  fl=$(m "$set" floor)
  for sc in first noop change; do
    t=$(m "$set" "$sc-twsync"); r=$(m "$set" "$sc-rsync"); u=$(m "$set" "$sc-unison")
    c=$( [ "$sc" = first ] && m "$set" first-cp || echo "")
    printf '| %s | %.3f | %.3f | %.3f | %s | %.3f | %s | %s | %s | %s |\n' "$sc" "$t" "$r" "$u" \
      "${c:+$(printf %.3f "$c")}" "$fl" "$(ratio "$t" "$r")" "$(ratio "$t" "$u")" "$(ratio "$t" "$fl")" \
      "${c:+$(ratio "$t" "$c")}"
  done
  echo
  echo "twsync peak memory: first copy $(( $(m "$set" mem-first-kb) / 1024 )) MB, no-op $(( $(m "$set" mem-noop-kb) / 1024 )) MB"
done
