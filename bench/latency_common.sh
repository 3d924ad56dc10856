# Sourced by the latency benchmarks (sftp_latency.sh, ftps_latency.sh): the
# interleaved series of the four clients and the table of medians. The script
# sets $work, $files, $folders, $reps, $python and $served (the server's copy
# of the folders the clients upload into), and defines run_twsync,
# run_rclone, run_plain and run_parallel, each taking the server folder.

now() { date +%s.%N; }

# measure CLIENT SCENARIO REP COMMAND... : one timed run, ended by a failure.
measure() {
  local client=$1 scenario=$2 rep=$3 t0 t1
  shift 3
  t0=$(now)
  if ! "$@" > "$work/out.txt" 2>&1; then
    echo "$client $scenario (rtt $rtt, repetition $rep) failed:" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
  t1=$(now)
  echo "$rtt $client $scenario $rep $(echo "$t1 - $t0" | bc -l)" >> "$work/times.txt"
}

check_upload() {
  local n
  n=$(find "$served/$1" -type f | wc -l)
  [ "$n" -eq "$files" ] || { echo "$1 holds $n files after the first upload, not $files" >&2; exit 1; }
}

# One round trip's series: the clients take turns within each repetition
# (A B C D A B C D ...), each a first upload and then a no-op run.
run_series() {
  local r client cmd
  for r in $(seq "$reps"); do
    for client in ${CLIENTS:-twsync rclone plain parallel}; do
      case $client in
        twsync) cmd=run_twsync ;; rclone) cmd=run_rclone ;; plain) cmd=run_plain ;; parallel) cmd=run_parallel ;;
      esac
      measure "$client" first "$r" "$cmd" "$client$rtt-$r"
      check_upload "$client$rtt-$r"
      measure "$client" noop "$r" "$cmd" "$client$rtt-$r"
    done
  done
}

# print_table "WHAT THE SERVER IS": the medians per run and round trip.
print_table() {
  "$python" - "$work/times.txt" "$files" "$folders" "$reps" "$(nproc)" "$(date -u +%Y-%m-%d)" "$1" <<'PY'
import statistics, sys
path, files, folders, reps, cores, day, server = sys.argv[1:]
times = {}
for line in open(path):
    rtt, client, scenario, rep, seconds = line.split()
    times.setdefault((float(rtt), client, scenario), []).append(float(seconds))
rtts = sorted({k[0] for k in times})
names = {"twsync": "twsync", "rclone": "rclone copy", "plain": "lftp mirror -R", "parallel": "lftp --parallel=4"}
clients = [c for c in names if any(k[1] == c for k in times)]
peers = [c for c in clients if c != "twsync"]
print("Machine: %s cores; %s; %s files of 4 KiB in %s folders; %s; %s repetitions, interleaved "
      "(medians, seconds)" % (cores, day, files, folders, server, reps))
print()
print("| run | round trip | " + " | ".join(names[c] for c in clients) + " | twsync / fastest peer |")
print("|---|---|" + "---|" * len(clients) + "---|")
for scenario, name in (("first", "first upload"), ("noop", "no-op")):
    for rtt in rtts:
        m = {c: statistics.median(times[(rtt, c, scenario)]) for c in clients}
        fastest = min(m[c] for c in peers) if peers else float("nan")
        print("| %s | %g ms | " % (name, rtt) + " | ".join("%.2f" % m[c] for c in clients) +
              " | %.2fx |" % (m["twsync"] / fastest))
PY
}
