#!/usr/bin/env bash
# FTP over a link with latency: `twsync run` against lftp's `mirror -R`, plain
# and with --parallel=4, on bench/slow_ftp_server.py, which sends every reply on
# the control connection DELAY ms late. 200 files of 4 KiB in 10 folders; for
# each client a first upload into an empty server folder, then a run that finds
# nothing to do. The clients take turns within each repetition (A B C A B C ...)
# so that a slow spell of the machine hits all of them. Prints markdown tables:
# the median times and what the server counted for each run (connections,
# commands, replies, waits), since every reply a client waits for costs one delay.
#
# Needs python3-pyftpdlib and lftp (apt-get install lftp; lftp serves this
# benchmark only). The build folder needs the twsync and program_files targets.
#
#   bash bench/ftp_latency.sh [build folder] [delay ms] [repetitions]     (default build 20 3)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
delay="${2:-20}"
reps="${3:-3}"
files=200
folders=10
python=/usr/bin/python3

command -v lftp >/dev/null || { echo "needs lftp: apt-get install lftp" >&2; exit 1; }
"$python" -c 'import pyftpdlib' 2>/dev/null || { echo "needs python3-pyftpdlib: apt-get install python3-pyftpdlib" >&2; exit 1; }
twsync="$build/bin/twsync"
if [ ! -x "$twsync" ] || [ ! -f "$build/bin/config.ini" ]; then
  echo "no $twsync or its program files: ninja -C $build twsync program_files" >&2
  exit 1
fi

work="$(mktemp -d /var/tmp/twftplatency.XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt

mkdir -p "$work/home" "$work/hist" "$work/counts"
printf 'History\r\n' > "$work/hist/history.txt"
"$python" "$src/bench/maketree.py" "$work/local" "$files" "$folders" 4096
"$python" "$src/bench/slow_ftp_server.py" --user bench --password bench --home "$work/home" \
  --delay-ms "$delay" --counts "$work/counts/now.json" --lifetime 7200 > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -1 "$work/port")"

# The server writes its counts since the previous signal and starts again from zero.
take_counts() { # destination file
  rm -f "$work/counts/now.json"
  kill -USR1 "$server_pid"
  for _ in $(seq 200); do [ -s "$work/counts/now.json" ] && break; sleep 0.01; done
  mv "$work/counts/now.json" "$1"
}

run_twsync() { # server folder
  local cfg=$work/tw-$1.ini
  printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$work/hist" \
    Options 0001010000 Folders1 "$work/local/...*" \
    Folders2 "ftp://127.0.0.1:$port/...@!@bench@!@bench@!@$1*" Exceptions "" > "$cfg"
  "$twsync" run --quiet --config "$cfg"
}

# lftp gets the data connections twsync uses (found from its first run), no
# TLS attempt (twsync makes none on ftp://), no retries and no permission
# changes, so that both do the same work. The log-in goes in a command file, not
# on the command line.
lftp_passive=off
run_lftp() { # server folder, extra mirror options
  local script=$work/lftp-$1.cmd
  printf '%s\n' "set ftp:passive-mode $lftp_passive" "set ftp:ssl-allow no" "set net:max-retries 1" \
    "set net:persist-retries 0" "set net:timeout 60" "open -u bench,bench ftp://127.0.0.1:$port" \
    "mirror -R --no-perms $2 $work/local $1" > "$script"
  lftp -f "$script"
}
run_plain() { run_lftp "$1" ""; }
run_parallel() { run_lftp "$1" "--parallel=4"; }

now() { date +%s.%N; }
measure() { # client scenario repetition command...
  local client=$1 scenario=$2 rep=$3 t0 t1
  shift 3
  take_counts "$work/counts/discard.json"
  t0=$(now)
  if ! "$@" > "$work/out.txt" 2>&1; then
    echo "$client $scenario (repetition $rep) failed:" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
  t1=$(now)
  # The client has had its last reply; the server may still be closing.
  sleep 0.2
  take_counts "$work/counts/$client-$scenario-$rep.json"
  echo "$client $scenario $rep $(echo "$t1 - $t0" | bc -l)" >> "$work/times.txt"
}
check_upload() { # server folder
  local n
  n=$(find "$work/home/$1" -type f | wc -l)
  [ "$n" -eq "$files" ] || { echo "$1 holds $n files after the first upload, not $files" >&2; exit 1; }
}

: > "$work/times.txt"
for r in $(seq "$reps"); do
  measure twsync first "$r" run_twsync "tw$r"
  check_upload "tw$r"
  measure twsync noop "$r" run_twsync "tw$r"
  if [ "$r" = 1 ]; then
    if "$python" -c 'import json, sys; c = json.load(open(sys.argv[1]))["by_command"]
sys.exit(0 if c.get("PASV", 0) + c.get("EPSV", 0) > c.get("PORT", 0) + c.get("EPRT", 0) else 1)' \
      "$work/counts/twsync-first-1.json"; then
      lftp_passive=on
    fi
  fi
  measure lftp first "$r" run_plain "lftp$r"
  check_upload "lftp$r"
  measure lftp noop "$r" run_plain "lftp$r"
  measure parallel first "$r" run_parallel "par$r"
  check_upload "par$r"
  measure parallel noop "$r" run_parallel "par$r"
done

mode=$([ "$lftp_passive" = on ] && echo "passive" || echo "active (PORT/EPRT)")
"$python" - "$work" "$files" "$folders" "$delay" "$reps" "$(nproc)" "$(date -u +%Y-%m-%d)" "$mode" <<'EOF'
import json, statistics, sys

work, files, folders, delay, reps, cores, day, mode = sys.argv[1:]
files, reps, delay = int(files), int(reps), float(delay)
times = {}
for line in open(work + "/times.txt"):
    client, scenario, rep, seconds = line.split()
    times.setdefault((client, scenario), []).append(float(seconds))

def median(client, scenario):
    return statistics.median(times[(client, scenario)])

def counts(client, scenario):
    return [json.load(open("%s/counts/%s-%s-%d.json" % (work, client, scenario, r))) for r in range(1, reps + 1)]

def figure(values):
    low, high, mid = min(values), max(values), statistics.median(values)
    text = "%g" % mid
    return text if low == high else "%s (%g-%g)" % (text, low, high)

names = {"first": "first upload", "noop": "no-op run"}
clients = [("twsync", "twsync"), ("lftp", "lftp mirror -R"), ("parallel", "lftp --parallel=4")]
print("Machine: %s cores; %s; %d files of 4 KiB in %s folders; every reply %g ms late; "
      "data connections %s; %d repetitions (medians, seconds)" % (cores, day, files, folders, delay, mode, reps))
print()
print("| scenario | twsync | lftp mirror -R | lftp --parallel=4 | twsync/lftp | twsync/lftp-parallel |")
print("|---|---|---|---|---|---|")
for scenario in ("first", "noop"):
    t, l, p = (median(c, scenario) for c, _ in clients)
    print("| %s | %.3f | %.3f | %.3f | %.2f | %.2f |" % (names[scenario], t, l, p, t / l, t / p))
print()
print("What the server counted per run (median over the repetitions, range when they differ). "
      "A wait is a reply the client had to wait a delay for (the 125 and 226 of a short listing "
      "come together); waits x delay is the waiting of a client with one connection, spread over "
      "the connections of one that works in parallel.")
print()
print("| scenario | client | control conn. | data conn. | commands | per file | replies | waits | waits x delay (s) | commands by name |")
print("|---|---|---|---|---|---|---|---|---|---|")
for scenario in ("first", "noop"):
    for client, label in clients:
        runs = counts(client, scenario)
        commands = [c["commands"] for c in runs]
        waits = [c["waits"] for c in runs]
        by_name = runs[-1]["by_command"]
        print("| %s | %s | %s | %s | %s | %.1f | %s | %s | %.1f | %s |" % (
            names[scenario], label, figure([c["control_connections"] for c in runs]),
            figure([c["data_connections"] for c in runs]), figure(commands),
            statistics.median(commands) / files, figure([c["replies"] for c in runs]), figure(waits),
            statistics.median(waits) * delay / 1000,
            ", ".join("%s %d" % kv for kv in sorted(by_name.items(), key=lambda kv: (-kv[1], kv[0])))))
EOF
