#!/usr/bin/env bash
# Measures `twsync run` between a local folder and a folder on a local FTP test
# server against lftp's `mirror -R` (and mirror -R plus mirror, for two-way):
# a first upload into an empty server folder and a run that finds nothing to do.
#
#   bash bench/ftp.sh [files] [folders] [repetitions]      (default 1000 25 5)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000}
folders=${2:-25}
reps=${3:-5}

need=()
for p in lftp bc python3-pyftpdlib; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target twsync program_files >/dev/null
TWSYNC=$PWD/build-bench/bin/twsync

work=$(mktemp -d /var/tmp/twftpbench.XXXXXX)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt

mkdir -p "$work/home" "$work/hist"
printf 'History\r\n' > "$work/hist/history.txt"
/usr/bin/python3 bench/maketree.py "$work/local" "$files" "$folders" 4096
/usr/bin/python3 tests/support/ftp_server.py --user bench --password bench --home "$work/home" \
  --lifetime 3600 > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
timed() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo "$t1 - $t0" | bc -l; }

run_twsync() { # remote folder
  local cfg=$work/tw-$1.ini
  printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$work/hist" \
    Options 0001010000 Folders1 "$work/local/...*" \
    Folders2 "ftp://127.0.0.1:$port/...@!@bench@!@bench@!@$1*" Exceptions "" > "$cfg"
  "$TWSYNC" run --quiet --config "$cfg"
}
lftp_do() { lftp -u bench,bench -e "set ftp:passive-mode off; set net:max-retries 1; $1; quit" "ftp://127.0.0.1:$port"; }
run_lftp_up() { lftp_do "mirror -R --no-perms $work/local $1"; }
run_lftp_two() { lftp_do "mirror -R --no-perms $work/local $1; mirror --no-perms $1 $work/local"; }

declare -A t
for r in $(seq "$reps"); do
  t[tw_first]+="$(timed run_twsync tw$r) "
  t[tw_noop]+="$(timed run_twsync tw$r) "
  t[lftp_first]+="$(timed run_lftp_up lftp$r) "
  t[lftp_noop]+="$(timed run_lftp_up lftp$r) "
  t[lftp_two_noop]+="$(timed run_lftp_two lftp$r) "
done
m() { echo "${t[$1]}" | tr ' ' '\n' | grep -v '^$' | median; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "Machine: $(nproc) cores; $(date -u +%Y-%m-%d); $files files of 4 KiB in $folders folders; $reps repetitions (medians, seconds)"
echo
echo "| scenario | twsync run | lftp mirror -R | twsync/lftp | lftp two-way (mirror -R + mirror) |"
echo "|---|---|---|---|---|"
printf '| first upload | %.3f | %.3f | %s | |\n' "$(m tw_first)" "$(m lftp_first)" "$(ratio "$(m tw_first)" "$(m lftp_first)")"
printf '| no-op run | %.3f | %.3f | %s | %.3f |\n' "$(m tw_noop)" "$(m lftp_noop)" "$(ratio "$(m tw_noop)" "$(m lftp_noop)")" "$(m lftp_two_noop)"
