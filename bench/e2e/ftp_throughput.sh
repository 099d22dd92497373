#!/usr/bin/env bash
# The FTP server beside vsftpd (Debian's package) on loopback, with the same
# client (curl) and the same files in one run: one big file stored (STOR) and
# fetched (RETR), and many clients storing and fetching at once. Prints the
# seconds and MB/s of each server, tavo's rate over vsftpd's, and tavo's
# peak resident memory.
#
#   bench/e2e/ftp_throughput.sh [BIG_MB] [CLIENTS] [CLIENT_MB]   (default 1024 100 10)
#
# Needs vsftpd and curl. TAVO_BUILD names the build (default build/release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TAVO_BUILD:-$root/build/release}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
tavo="$build/app/tavo"
vsftpd="$(command -v vsftpd || echo /usr/sbin/vsftpd)"
for bin in "$tavo" "$vsftpd" "$(command -v curl)"; do
  [ -x "$bin" ] || { echo "mangler $bin" >&2; exit 2; }
done
big_mb="${1:-1024}"
clients="${2:-100}"
client_mb="${3:-10}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavo-ftp-bench.XXXXXX")"
mkdir -p "$work"/{registry,run,data,config,temp,nc1,vs/pub,files} /var/run/vsftpd/empty 2>/dev/null || true
chmod 777 "$work/vs/pub"
chmod 555 "$work/vs"
export TAVO_REGISTRY_DIR="$work/registry" TAVO_RUN_DIR="$work/run" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config"
tavo_pid="" vs_pid=""
cleanup() {
  [ -n "$tavo_pid" ] && kill -TERM "$tavo_pid" 2>/dev/null && wait "$tavo_pid" 2>/dev/null || true
  [ -n "$vs_pid" ] && kill -TERM "$vs_pid" 2>/dev/null && wait "$vs_pid" 2>/dev/null || true
  chmod 755 "$work/vs" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }

vs_port="$(free_port)"
tv_port="$(free_port)"
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$vs_port
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_root=$work/vs
no_anon_password=YES
max_clients=1000
max_per_ip=1000
background=NO
seccomp_sandbox=NO
xferlog_enable=NO
anon_umask=022
CONF
"$vsftpd" "$work/vsftpd.conf" & vs_pid=$!
printf '[Program]\r\nMaskiner=1\r\nTemp=%s/temp/\r\n[Maskin1]\r\nProtokoll=FTP\r\nKatalog=%s/nc1/\r\n[FTPServer]\r\nHost=127.0.0.1\r\nPort=%s\r\nMaksForbindelser=1000\r\n' \
  "$work" "$work" "$tv_port" > "$work/Tavo.ini"
"$tavo" "$work/Tavo.ini" --headless > "$work/tavo.out" 2>&1 & tavo_pid=$!
sleep 1
idle="$(awk '/VmHWM/ { print $2 }' "/proc/$tavo_pid/status")"

head -c "$((big_mb * 1048576))" /dev/urandom > "$work/files/big.bin"
for i in $(seq "$clients"); do head -c "$((client_mb * 1048576))" /dev/urandom > "$work/files/c$i.bin"; done
vs_url="ftp://anonymous:x@127.0.0.1:$vs_port/pub"
tv_url="ftp://MASKIN1:QXVMZ@127.0.0.1:$tv_port"

# timed LABEL COMMAND...: runs it, prints the seconds, leaves them in $secs.
timed() {
  local label="$1"; shift
  local t0; t0="$(now)"
  "$@"
  secs="$(calc "$(now) - $t0")"
}
stor_big() { curl -s -S -T "$work/files/big.bin" "$1/big.bin"; }
retr_big() { curl -s -S -o /dev/null "$1/big.bin"; }
many() {
  local url="$1" pids=()
  for i in $(seq "$clients"); do
    ( curl -s -S -T "$work/files/c$i.bin" "$url/c$i.bin" && curl -s -S -o /dev/null "$url/c$i.bin" ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
}

declare -A result
for server in vsftpd tavo; do
  url="$vs_url"; [ "$server" = tavo ] && url="$tv_url"
  # Each step starts with nothing left to write back from the one before (or
  # from the other server), so no server pays for the other's disk writes.
  sync; timed "" stor_big "$url"; result[$server.stor]="$secs"
  sync; timed "" retr_big "$url"; result[$server.retr]="$secs"
  [ "$server" = tavo ] && peak_big="$(awk '/VmHWM/ { print $2 }' "/proc/$tavo_pid/status")"
  sync; timed "" many "$url"; result[$server.many]="$secs"
done
cmp "$work/files/big.bin" "$work/nc1/big.bin"
peak="$(awk '/VmHWM/ { print $2 }' "/proc/$tavo_pid/status")"

printf '%-34s %10s %10s %8s\n' "" "vsftpd" "tavo" "ratio"
row() {
  local label="$1" key="$2" mb="$3"
  local v="${result[vsftpd.$key]}" t="${result[tavo.$key]}"
  printf '%-34s %7.0f MB/s %7.0f MB/s %7.2fx\n' "$label" "$(calc "$mb / $v")" "$(calc "$mb / $t")" \
    "$(calc "$v / $t")"
}
row "STOR ${big_mb} MB" stor "$big_mb"
row "RETR ${big_mb} MB" retr "$big_mb"
row "$clients clients, STOR+RETR ${client_mb} MB" many "$((clients * client_mb * 2))"
echo "tavo peak resident memory: $idle kB idle, $peak_big kB after the ${big_mb} MB file, $peak kB after the clients"
