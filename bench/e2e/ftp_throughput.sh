#!/usr/bin/env bash
# The FTP server beside vsftpd (Debian's package) on loopback, with the same
# client (curl) and the same files in one run: one big file stored (STOR) and
# fetched (RETR), and many clients storing and fetching at once. Prints the
# MB/s of each server, tavo's rate over vsftpd's, and tavo's peak resident
# memory.
#
# Each step runs four times in the order vsftpd, tavo, tavo, vsftpd and a
# server's figure is the total of its two runs: whatever the machine does
# over the step (write-back of earlier steps, sockets left in TIME_WAIT by a
# hundred clients) weighs on both servers alike instead of on the one that
# always comes second.
#
#   bench/e2e/ftp_throughput.sh [BIG_MB] [CLIENTS] [CLIENT_MB]   (default 1024 100 10)
#
# Needs vsftpd and curl. TAVO_BUILD names the build (default build/release).
# The files go under TMPDIR (default /tmp); TMPDIR=/dev/shm keeps the disk
# out of the figures.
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
# Every transfer asks for passive mode with PASV: curl 7.88 (Debian 12) waits
# 200 ms on a timer of its own, now and then, when the reply to EPSV is
# already there as it asks, which a fast server's reply often is (tavo's
# sessions on loopback lost a fifth of a second that way in four of ten
# small fetches; Python's ftplib, with EPSV, sees no such wait).
curl() { command curl --disable-epsv "$@"; }
# Each run stores under names of its own (ROUND), so no run replaces what
# another stored.
stor_big() { curl -s -S -T "$work/files/big.bin" "$1/big$2.bin"; }
retr_big() { curl -s -S -o /dev/null "$1/big1.bin"; }
many() {
  local url="$1" round="$2" pids=()
  for i in $(seq "$clients"); do
    ( curl -s -S -T "$work/files/c$i.bin" "$url/c$i-$round.bin" &&
      curl -s -S -o /dev/null "$url/c$i-$round.bin" ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
}
stored_dir() { if [ "$1" = tavo ]; then echo "$work/nc1"; else echo "$work/vs/pub"; fi; }

declare -A result round
for step in stor_big retr_big many; do
  round[vsftpd]=0 round[tavo]=0
  for server in vsftpd tavo tavo vsftpd; do
    url="$vs_url"; [ "$server" = tavo ] && url="$tv_url"
    r=$((++round[$server]))
    # Each run starts with nothing left to write back from the one before,
    # so no run pays for another's disk writes.
    sync; timed "" "$step" "$url" "$r"
    result[$server.$step]="$(calc "${result[$server.$step]:-0} + $secs")"
  done
  [ "$step" = retr_big ] && peak_big="$(awk '/VmHWM/ { print $2 }' "/proc/$tavo_pid/status")"
  [ "$step" = stor_big ] && cmp "$work/files/big.bin" "$work/nc1/big1.bin" &&
    cmp "$work/files/big.bin" "$work/nc1/big2.bin"
  [ "$step" = many ] && for i in 1 "$clients"; do cmp "$work/files/c$i.bin" "$work/nc1/c$i-2.bin"; done
  # What a step stored is not needed by the next one (but big1 for RETR).
  for server in vsftpd tavo; do
    rm -f "$(stored_dir "$server")"/c*-*.bin "$(stored_dir "$server")"/big2.bin
  done
done
peak="$(awk '/VmHWM/ { print $2 }' "/proc/$tavo_pid/status")"

printf '%-34s %10s %10s %8s\n' "" "vsftpd" "tavo" "ratio"
row() {
  local label="$1" key="$2" mb="$3"
  local v="${result[vsftpd.$key]}" t="${result[tavo.$key]}"
  printf '%-34s %7.0f MB/s %7.0f MB/s %7.2fx\n' "$label" "$(calc "$mb / $v")" "$(calc "$mb / $t")" \
    "$(calc "$v / $t")"
}
row "STOR ${big_mb} MB" stor_big "$((big_mb * 2))"
row "RETR ${big_mb} MB" retr_big "$((big_mb * 2))"
row "$clients clients, STOR+RETR ${client_mb} MB" many "$((clients * client_mb * 4))"
echo "tavo peak resident memory: $idle kB idle, $peak_big kB after the ${big_mb} MB file, $peak kB after the clients"
