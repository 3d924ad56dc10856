#!/usr/bin/env bash
# The first upload of a new pair, four files at a time, repeated: against a
# LIST-only server (no MLSD, MDTM or MFMT, so no time can be set) each is run
# again, and neither run may change a local file or its time; against a server
# that sets times each is undone with `twsync undo`, which must find every
# upload and leave the server folder empty. 200 files of 4 KiB in 10 folders,
# dated months back. A check that a listing never loses an upload that ends
# while it runs; the tests run the same at a smaller size.
#
#   bash bench/repeat_runs.sh [build folder] [repetitions]   (default build 20)
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
reps="${2:-20}"
work=$(mktemp -d /var/tmp/twrep.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt TW_KEYRING=off
mkdir -p "$HOME" "$work/hist" "$work/srv"
printf 'History\r\n' > "$work/hist/history.txt"
/usr/bin/python3 "$src/bench/maketree.py" "$work/local" 200 10 4096
find "$work/local" -type f -exec touch -d '2024-05-01 10:00' {} +   # old files
start() { # extra args
  : > "$work/port"
  /usr/bin/python3 "$src/tests/support/ftp_server.py" --user u --password p --home "$work/srv" --lifetime 3000 "$@" > "$work/port" 2>"$work/srv.err" &
  pids+=($!); for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done; port=$(head -1 "$work/port"); }
snapshot() { (cd "$work/local" && find . -type f -printf '%p %T@ %s\n' | sort | md5sum); }
before=$(snapshot)
run() { # port folder [undo]
  local cfg=$work/tw-$2.ini
  printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$work/hist" \
    Options 0001010000 KeepVersions 30 Folders1 "$work/local/...*" \
    Folders2 "ftp://127.0.0.1:$1/...@!@u@!@p@!@$2*" Exceptions "" > "$cfg"
  "$build/bin/twsync" ${3:-run} --config "$cfg"
}
start --plain; echo "port $port"
bad=0
for i in $(seq "$reps"); do
  mkdir -p "$work/srv/p$i"
  run "$port" "p$i" > "$work/o1" 2>&1 || { echo "list-only first $i failed"; cat "$work/o1"; bad=1; }
  run "$port" "p$i" > "$work/o2" 2>&1 || { echo "list-only rerun $i failed"; cat "$work/o2"; bad=1; }
  [ "$(snapshot)" = "$before" ] || { echo "list-only repetition $i changed the local tree"; bad=1; before=$(snapshot); }
  n=$(find "$work/srv/p$i" -type f -not -path '*/.tandemweaver-versions/*' | wc -l); [ "$n" -eq 200 ] || { echo "p$i holds $n"; bad=1; }
done
echo "list-only: $reps repetitions done, bad=$bad"
kill "${pids[-1]}"
start; echo "port $port"
for i in $(seq "$reps"); do
  mkdir -p "$work/srv/t$i"
  run "$port" "t$i" > "$work/o1" 2>&1 || { echo "times first $i failed"; cat "$work/o1"; bad=1; }
  run "$port" "t$i" undo > "$work/o3" 2>&1 || { echo "undo $i failed: $(tail -3 "$work/o3")"; bad=1; }
  n=$(find "$work/srv/t$i" -type f -not -path '*/.tandemweaver-versions/*' | wc -l); [ "$n" -eq 0 ] || { echo "t$i holds $n after undo"; bad=1; }
done
echo "time-setting server: $reps first uploads undone, bad=$bad"
exit "$bad"
