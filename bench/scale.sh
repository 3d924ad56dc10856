#!/usr/bin/env bash
# How the cost of a run grows with the tree, measured against its peers in the
# same rounds: every round runs each tool once, and the order rotates from one
# round to the next, so a burst of load elsewhere falls on all of them alike.
#
#   bash bench/scale.sh "10000 100000 300000" REPS SCENARIOS TWSYNC [TWSYNC2]
#
# SCENARIOS is a comma-separated list of noop (a no-op two-way run against the
# stat floor, rsync two-way and unison), first (a first copy into an empty
# folder against cp -a and one-way rsync -a) and change (1% of the files changed
# on one side, against one-way rsync -a). TWSYNC is a twsync binary; a second
# one is measured in the same rounds (to compare two builds); PEERS narrows the
# other tools (see below). The trees hold
# files of 1 KiB, 50 to a folder, in two levels. Prints medians, the spread
# (max/min over the rounds) and ratios; peak memory comes from /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=${1:-"10000 100000"}
reps=${2:-5}
scenarios=${3:-noop,first}
tw1=${4:?twsync binary}
tw2=${5:-}
# PEERS="rsync2" (say) measures fewer peers: the floor and cp always run; unison's
# first run over a million files takes minutes before the rounds begin.
peers=${PEERS-"rsync2 unison rsync1"}

need=()
for p in rsync unison time bc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
FLOOR=${FLOOR:-$PWD/build-bench/bench/statfloor}
[ -x "$FLOOR" ] || { cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null;
  cmake --build build-bench --target statfloor >/dev/null; }

work=$(mktemp -d /var/tmp/twscale.XXXXXX)
export work tw1 tw2 FLOOR
trap 'rm -rf "$work"' EXIT
source bench/common.sh
results=${RESULTS:-$work/results.txt}
: > "$results"

run_tw1() { "$tw1" run --quiet --config "$(twsync_config "$1" "$2")"; }
run_tw2() { "$tw2" run --quiet --config "$(twsync_config "$1" "$2")"; }
run_floor() { "$FLOOR" "$1" "$2"; }
run_rsync2() { rsync -a --update "$1/" "$2/" && rsync -a --update "$2/" "$1/"; }
run_rsync1() { rsync -a "$1/" "$2/"; }
run_unison() { UNISON=$work/unison unison "$1" "$2" -batch -times -silent -confirmbigdel=false; }
run_cp() { cp -a "$1/." "$2/"; }

# size scenario tool -> one line: wall user sys peak-kB
measure() {
  local size=$1 sc=$2 tool=$3; shift 3 # then the function and its arguments
  # Through bash, so that a tool made of two commands counts as one.
  /usr/bin/time -f '%e %U %S %M' -o "$work/t" bash -c "$(declare -f twsync_config "$1"); $1 \"\$@\"" _ "${@:2}" \
    >/dev/null 2>&1 || echo "warning: $tool failed" >&2
  echo "$size $sc $tool $(cat "$work/t")" >> "$results"
}
rotate() { # round list... -> the list rotated by round
  local r=$1; shift; local a=("$@") n=$#
  for i in $(seq 0 $((n - 1))); do echo "${a[$(((i + r) % n))]}"; done
}
tools_tw() { echo tw1; [ -n "$tw2" ] && echo tw2; true; }

for size in $sizes; do
  folders=$((size / 50))
  echo "== $size files in $folders folders" >&2
  /usr/bin/python3 bench/maketree.py "$work/a" "$size" "$folders" 1024
  if [[ $scenarios == *noop* ]]; then
    cp -a "$work/a" "$work/b"
    if [[ " $peers " == *" unison "* ]]; then
      rm -rf "$work/unison"; run_unison "$work/a" "$work/b" >/dev/null 2>&1 || true
    fi
    mapfile -t tools < <(tools_tw; echo floor; for p in $peers; do [ "$p" = cp ] || [ "$p" = rsync1 ] || echo "$p"; done)
    for r in $(seq "$reps"); do
      for t in $(rotate "$r" "${tools[@]}"); do measure "$size" noop "$t" "run_$t" "$work/a" "$work/b"; done
    done
    rm -rf "$work/b"
  fi
  if [[ $scenarios == *first* ]]; then
    mapfile -t tools < <(tools_tw; echo cp; [[ " $peers " == *" rsync1 "* ]] && echo rsync1; true)
    for r in $(seq "$reps"); do
      for t in $(rotate "$r" "${tools[@]}"); do
        rm -rf "$work/b"; mkdir "$work/b"; sync
        measure "$size" first "$t" "run_$t" "$work/a" "$work/b"
      done
    done
    rm -rf "$work/b"
  fi
  if [[ $scenarios == *change* ]]; then
    mapfile -t tools < <(tools_tw; echo rsync1)
    for t in "${tools[@]}"; do cp -a "$work/a" "$work/b-$t"; done
    for r in $(seq "$reps"); do
      /usr/bin/python3 bench/change.py "$work/a" 1 >/dev/null
      for t in $(rotate "$r" "${tools[@]}"); do
        sync; measure "$size" change "$t" "run_$t" "$work/a" "$work/b-$t"
      done
    done
    rm -rf "$work"/b-*
  fi
  rm -rf "$work/a" "$work/unison"
done

col() { awk -v s="$1" -v c="$2" -v t="$3" -v k="$4" '$1==s && $2==c && $3==t {print $k}' "$results"; }
spread() { sort -g | awk 'NR==1{lo=$1} {hi=$1} END {if (NR && lo > 0) printf "%.2f", hi/lo}'; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }
echo
echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB, load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M') UTC; $reps rounds, rotating order"
echo
echo "| files | scenario | tool | median s | spread max/min | user+sys s | peak MB | / reference |"
echo "|---|---|---|---|---|---|---|---|"
for size in $sizes; do
  for sc in noop first change; do
    case $sc in noop) ref=floor ;; first) ref=cp ;; change) ref=rsync1 ;; esac
    refm=$(col "$size" "$sc" "$ref" 4 | median)
    for t in tw1 tw2 floor rsync2 unison cp rsync1; do
      [ -n "$(col "$size" "$sc" "$t" 4)" ] || continue
      m=$(col "$size" "$sc" "$t" 4 | median)
      cpu=$(awk -v s="$size" -v c="$sc" -v t="$t" '$1==s && $2==c && $3==t {print $5+$6}' "$results" | median)
      mem=$(col "$size" "$sc" "$t" 7 | median)
      printf '| %s | %s | %s | %.3f | %s | %.3f | %d | %s |\n' "$size" "$sc" "$t" "$m" \
        "$(col "$size" "$sc" "$t" 4 | spread)" "$cpu" "$((${mem%.*} / 1024))" "$(ratio "$m" "$refm")"
    done
  done
done
