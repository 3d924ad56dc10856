#!/usr/bin/env bash
# FTPS over a link with latency: `twsync run` against lftp's `mirror -R` (plain
# and --parallel=4) and `rclone copy`, all against Debian's vsftpd with TLS
# required on log-in and data and every data connection made to resume the
# control connection's TLS session (require_ssl_reuse), as the test row
# vsftpd_tls runs it. bench/delay_proxy.py sits in front of the control
# connection; data connections go straight to the server (their address comes
# inside the encrypted control connection, where no proxy can change it), so
# only the control replies are late, as in bench/ftp_latency.sh. 200 files of
# 4 KiB in 10 folders; for each client a first upload into an empty folder,
# then a run that finds nothing to do. The clients take turns within each
# repetition (A B C D A B C D ...). Prints a markdown table of medians per
# round trip.
#
# Needs vsftpd, openssl, lftp and rclone (lftp and rclone serve this benchmark
# only), and root for vsftpd. The build folder needs the twsync and
# program_files targets.
#
#   bash bench/ftps_latency.sh [build folder] ["round trips in ms"] [repetitions]   (default build "0 20" 3)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
rtts="${2:-0 20}"
reps="${3:-3}"
files=200
folders=10
python=/usr/bin/python3
account=daemon # vsftpd's anonymous user works as this account

for tool in lftp rclone openssl /usr/sbin/vsftpd; do
  command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install lftp rclone openssl vsftpd" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "vsftpd's anonymous log-in needs root" >&2; exit 1; }
twsync="$build/bin/twsync"
[ -x "$twsync" ] && [ -f "$build/bin/config.ini" ] || { echo "no $twsync or its program files" >&2; exit 1; }

work="$(mktemp -d /var/tmp/twftpslatency.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export TW_USER_REGISTRY=$work/user-registry.txt TW_MACHINE_REGISTRY=$work/machine-registry.txt TW_KEYRING=off
mkdir -p "$HOME" "$work/hist" "$work/ftproot/pub" "$work/empty"
chmod 755 "$work" "$work/ftproot"
chown "$account" "$work/ftproot/pub"
printf 'History\r\n' > "$work/hist/history.txt"
"$python" "$src/bench/maketree.py" "$work/local" "$files" "$folders" 4096

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
# The pin twsync keeps for a certificate the user trusted: the SHA-256 of the
# public key's DER form.
pin="sha256//$(openssl x509 -in "$work/cert.pem" -pubkey -noout | openssl pkey -pubin -outform DER |
  openssl dgst -sha256 -binary | base64)"

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ftp_port=$(free_port)
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$ftp_port
local_enable=NO
anonymous_enable=YES
no_anon_password=YES
ftp_username=$account
nopriv_user=nobody
anon_root=$work/ftproot
secure_chroot_dir=$work/empty
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
mdtm_write=YES
use_localtime=NO
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
syslog_enable=NO
dirmessage_enable=NO
max_clients=200
max_per_ip=200
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_tlsv1=YES
ssl_sslv2=NO
ssl_sslv3=NO
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" 2> "$work/vsftpd.err" &
pids+=($!)
sleep 0.5

served=$work/ftproot/pub
. "$src/bench/latency_common.sh"
: > "$work/times.txt"
for rtt in $rtts; do
  "$python" "$src/bench/delay_proxy.py" --to "$ftp_port" --rtt-ms "$rtt" > "$work/proxy-$rtt" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/proxy-$rtt" ] && break; sleep 0.05; done
  port="$(head -1 "$work/proxy-$rtt")"
  printf 'ftps://127.0.0.1:%s\tpassive\t%s\r\n' "$port" "$pin" >> "$work/servers.txt" # beside the configurations

  run_twsync() { # server folder
    local cfg=$work/tw-$1.ini
    printf '%s\r\n' "Product ID" Tandemweaver Version 1.0 Language "[1033]" HistoryPath "$work/hist" \
      Options 0001010000 Folders1 "$work/local/...*" \
      Folders2 "ftps://127.0.0.1:$port/...@!@@!@@!@pub/$1*" Exceptions "" > "$cfg"
    "$twsync" run --quiet --config "$cfg"
  }
  run_rclone() { # server folder
    RCLONE_CONFIG_B_TYPE=ftp RCLONE_CONFIG_B_HOST=127.0.0.1 RCLONE_CONFIG_B_PORT=$port \
      RCLONE_CONFIG_B_USER=anonymous RCLONE_CONFIG_B_PASS="$(rclone obscure x)" \
      RCLONE_CONFIG_B_EXPLICIT_TLS=true RCLONE_CONFIG_B_NO_CHECK_CERTIFICATE=true \
      RCLONE_CONFIG_B_DISABLE_TLS13=true \
      rclone copy --config /dev/null "$work/local" "b:pub/$1"
  }
  run_lftp() { # server folder, extra mirror options
    printf '%s\n' "set ftp:ssl-force true" "set ftp:ssl-protect-data true" "set ftp:ssl-protect-list true" \
      "set ssl:ca-file $work/cert.pem" "set ftp:passive-mode true" "set net:max-retries 1" \
      "open -u anonymous, ftp://127.0.0.1:$port" "mirror -R --no-perms $2 $work/local pub/$1" > "$work/lftp.cmd"
    lftp -f "$work/lftp.cmd"
  }
  run_plain() { run_lftp "$1" ""; }
  run_parallel() { run_lftp "$1" "--parallel=4"; }
  run_series
done

print_table "vsftpd with TLS required and resumed sessions, control connection behind a delaying proxy"
