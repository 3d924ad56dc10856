#!/usr/bin/env bash
# Compares bench_ftp with lftp's mirror on the same local test server:
# N small files in F folders, first upload and a run that finds nothing to do.
# Needs lftp (apt-get install lftp). Usage: bench/ftp_vs_lftp.sh [build folder] [files] [folders]
set -euo pipefail
command -v lftp >/dev/null || { echo "needs lftp: apt-get install lftp" >&2; exit 1; }
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$src/build}"
files="${2:-1000}"
folders="${3:-10}"
work="$(mktemp -d)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/home/ours" "$work/home/lftp" "$work/local"
for ((i = 0; i < files; i++)); do
  d="$work/local/folder$((i % folders))"
  mkdir -p "$d"
  printf 'file %d\n' "$i" > "$d/file$i.txt"
done

/usr/bin/python3 "$src/tests/support/ftp_server.py" --user bench --password bench --home "$work/home" \
  --lifetime 900 > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -1 "$work/port")"

now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
lftp_run() { lftp -u bench,bench -e "set ftp:passive-mode off; set net:max-retries 1; $1; quit" "ftp://127.0.0.1:$port" >/dev/null; }

echo "$files files in $folders folders"
t0=$(now); lftp_run "mirror -R --no-perms $work/local lftp"; t1=$(now)
echo "lftp first upload (mirror -R):           $(ms $t0 $t1) ms"
t0=$(now); lftp_run "mirror -R --no-perms $work/local lftp; mirror --no-perms lftp $work/local"; t1=$(now)
echo "lftp no-op run (mirror -R, then mirror):  $(ms $t0 $t1) ms"

echo -n "ours first run:  "; "$build/bench/bench_ftp" "$work/local" "127.0.0.1:$port" bench bench ours
echo -n "ours no-op run:  "; "$build/bench/bench_ftp" "$work/local" "127.0.0.1:$port" bench bench ours
