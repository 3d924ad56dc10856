#!/usr/bin/env bash
# The window's run of a tree against `twsync run` on the same tree: a no-op
# two-way run of one pair (both sides alike, nothing to copy), which is where
# the window's own work per file shows most. The two take turns (A B, then
# B A, ...), each round after one unmeasured run of each; prints every time,
# the medians and the ratio window / twsync.
#
#   bash bench/window.sh [files] [rounds]
#
# files: 100,000 by default (1 KiB each, 50 to a folder); rounds: 7.
# TW_BENCH_BUILD names a build folder to take the programs from (default: a
# Release build in build-bench, made here).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
rounds=${2:-7}
build=${TW_BENCH_BUILD:-build-bench}

if [ "$build" = build-bench ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target twsync tandemweaver program_files >/dev/null
TWSYNC=$PWD/$build/bin/twsync
WINDOW=$PWD/$build/bin/tandemweaver

work=$(mktemp -d /var/tmp/twwindow.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt
export QT_QPA_PLATFORM=offscreen

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# options: no end message, no animation, history written; the window's
# settings add the run at start-up.
write_config() { # file options
  local hist=$work/hist
  mkdir -p "$hist"; [ -f "$hist/history.txt" ] || printf 'History\r\n' > "$hist/history.txt"
  printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$hist" \
    Options "$2" Folders1 "$work/a/...*" Folders2 "$work/b/...*" Exceptions "" > "$1"
}

echo "making $files files ..." >&2
/usr/bin/python3 bench/maketree.py "$work/a" "$files" $(( (files + 49) / 50 )) 1024
mkdir -p "$work/b"
write_config "$work/twsync.ini" 0001010000
"$TWSYNC" run --quiet --config "$work/twsync.ini" # the first copy: the sides are alike from here on

# The window keeps its settings in the user's configuration, made from the
# installed template at its first start.
TW_EXIT_AFTER_START=1 "$WINDOW" >/dev/null 2>&1
window_config=$(find "$XDG_CONFIG_HOME" -name config.ini | head -n 1)
[ -n "$window_config" ] || { echo "the window made no configuration" >&2; exit 1; }
write_config "$window_config" 0001110000

# The commands as /usr/bin/time runs them (no shell functions there).
run_twsync=("$TWSYNC" run --quiet --config "$work/twsync.ini")
run_window=(env TW_EXIT_AFTER_START=1 "$WINDOW")
# wall-clock and processor seconds (user + system) of one run; on a machine
# shared with other work the processor time is the steadier of the two.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time.out" "$@" >/dev/null 2>&1
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$work/time.out"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
"${run_twsync[@]}" >/dev/null 2>&1
"${run_window[@]}" >/dev/null 2>&1
: > "$work/twsync.times"
: > "$work/window.times"
: > "$work/ratios"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then order="twsync window"; else order="window twsync"; fi
  for who in $order; do
    if [ "$who" = twsync ]; then t=$(timed "${run_twsync[@]}"); else t=$(timed "${run_window[@]}"); fi
    echo "$t" >> "$work/$who.times"
    printf 'round %d %-6s wall %s s, processor %s s\n' "$r" "$who" ${t}
  done
  # The round's own ratio: both ran within seconds of each other.
  paste <(tail -n 1 "$work/window.times") <(tail -n 1 "$work/twsync.times") |
    awk '{printf "%.4f %.4f\n", $1 / $3, $2 / $4}' >> "$work/ratios"
done
# Every run must really have gone through the pair: each wrote its end to the
# history (the first copy, one unmeasured and the measured runs of each).
ended=$(grep -c "Synchronizing process ended" "$work/hist/history.txt" || true)
if [ "$ended" -lt $((3 + 2 * rounds)) ]; then
  echo "only $ended runs reached their end in the history" >&2
  exit 1
fi

col() { awk -v c="$1" '{print $c}' "$2"; }
spread() { col "$1" "$2" | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {printf "%.3f-%.3f", lo, hi}'; }
for c in 1 2; do
  name=$([ "$c" = 1 ] && echo wall || echo processor)
  printf '%s: twsync median %.3f s (%s), window median %.3f s (%s), window / twsync %.2f (median of the rounds: %.2f)\n' \
    "$name" "$(col $c "$work/twsync.times" | median)" "$(spread $c "$work/twsync.times")" \
    "$(col $c "$work/window.times" | median)" "$(spread $c "$work/window.times")" \
    "$(echo "$(col $c "$work/window.times" | median) / $(col $c "$work/twsync.times" | median)" | bc -l)" \
    "$(col $c "$work/ratios" | median)"
done
printf '%d files, %d rounds; load average before: %s, after: %s\n' "$files" "$rounds" "$load" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
