#!/usr/bin/env bash
# SFTP over a link with latency: `twsync run` against `rclone copy` and lftp's
# `mirror -R` (plain and --parallel=4), all through bench/delay_proxy.py in
# front of Debian's sshd (its built-in SFTP server, a throwaway key). 200 files
# of 4 KiB in 10 folders; for each client a first upload into an empty server
# folder, then a run that finds nothing to do. The clients take turns within
# each repetition (A B C D A B C D ...). Prints a markdown table of medians per
# round trip.
#
# Needs openssh-server, lftp and rclone (apt-get install lftp rclone; they serve
# this benchmark only), and root for sshd. The build folder needs the twsync
# and program_files targets.
#
#   bash bench/sftp_latency.sh [build folder] ["round trips in ms"] [repetitions]   (default build "0 20" 3)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
rtts="${2:-0 20}"
reps="${3:-3}"
files=200
folders=10
python=/usr/bin/python3

for tool in lftp rclone /usr/sbin/sshd; do
  command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install lftp rclone openssh-server" >&2; exit 1; }
done
twsync="$build/bin/twsync"
[ -x "$twsync" ] && [ -f "$build/bin/config.ini" ] || { echo "no $twsync or its program files" >&2; exit 1; }

work="$(mktemp -d /var/tmp/twsftplatency.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt
user="$(id -un)"
mkdir -p "$HOME/.ssh" "$work/served" "$work/hist" /run/sshd
chmod 700 "$HOME/.ssh"
printf 'History\r\n' > "$work/hist/history.txt"
"$python" "$src/bench/maketree.py" "$work/local" "$files" "$folders" 4096
ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C '' -f "$HOME/.ssh/id_ed25519"
cp "$HOME/.ssh/id_ed25519.pub" "$work/authorized_keys"

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sshd_port=$(free_port)
cat > "$work/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
AuthorizedKeysFile $work/authorized_keys
Subsystem sftp internal-sftp
ForceCommand internal-sftp -d $work/served
LogLevel ERROR
MaxStartups 100
MaxSessions 100
CONF
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
pids+=($!)
sleep 0.5

served=$work/served
. "$src/bench/latency_common.sh"
: > "$work/times.txt"
for rtt in $rtts; do
  "$python" "$src/bench/delay_proxy.py" --to "$sshd_port" --rtt-ms "$rtt" > "$work/proxy-$rtt" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/proxy-$rtt" ] && break; sleep 0.05; done
  port="$(head -1 "$work/proxy-$rtt")"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" >> "$HOME/.ssh/known_hosts"

  run_twsync() { # server folder
    local cfg=$work/tw-$1.ini
    printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$work/hist" \
      Options 0001010000 Folders1 "$work/local/...*" \
      Folders2 "sftp://127.0.0.1:$port/...@!@$user@!@@!@$1*" Exceptions "" > "$cfg"
    "$twsync" run --quiet --config "$cfg"
  }
  run_rclone() { # server folder
    RCLONE_CONFIG_B_TYPE=sftp RCLONE_CONFIG_B_HOST=127.0.0.1 RCLONE_CONFIG_B_PORT=$port \
      RCLONE_CONFIG_B_USER=$user RCLONE_CONFIG_B_KEY_FILE=$HOME/.ssh/id_ed25519 \
      RCLONE_CONFIG_B_KNOWN_HOSTS_FILE=$HOME/.ssh/known_hosts \
      rclone copy --config /dev/null "$work/local" "b:$1"
  }
  run_lftp() { # server folder, extra mirror options
    # ssh finds its files through the account, not HOME: they are named.
    printf '%s\n' "set sftp:connect-program 'ssh -a -x -o BatchMode=yes -o UserKnownHostsFile=$HOME/.ssh/known_hosts -i $HOME/.ssh/id_ed25519'" \
      "set net:max-retries 1" \
      "open -u $user, sftp://127.0.0.1:$port" "mirror -R --no-perms $2 $work/local $1" > "$work/lftp.cmd"
    lftp -f "$work/lftp.cmd"
  }
  run_plain() { run_lftp "$1" ""; }
  run_parallel() { run_lftp "$1" "--parallel=4"; }
  run_series
done

print_table "sshd's internal-sftp behind a delaying proxy"
