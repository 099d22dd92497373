#!/usr/bin/env bash
# Many STANDARD machines at once: each tavo-sim punches a program paced at
# the baud rate, in bursts as a UART's FIFO hands them over, then asks for a
# program of the same size and reads it, also no faster than the baud rate;
# tavo's ports are set to the same rate. Prints tavo's CPU time as a share
# of one core, its wake-ups per second per channel, the bytes lost either
# way and the receptions a program was split into beyond one.
#
#   bench/e2e/hundred.sh [KB] [MACHINES] [BAUD]   (default 1024 100 115200)
#
# BURST (default 16) is the bytes per write of every tavo-sim, or with "ms"
# the bytes the line carries in that time (BURST=50ms is 576 bytes at
# 115200 baud, BURST=16ms what a USB adapter hands over, BURST=20ms what a
# device server sends at once); SILENCE (default "1000 3") the port's
# TimeMultiplier and TimeOut, a shop's second of silence three times over
# before a reception ends. SERVER=tcp or SERVER=rfc2217 puts every machine
# behind a device server (one ser2net, each pseudo-terminal on a loopback
# port) that tavo reaches as tcp:// or rfc2217://; there FLOW=server leaves
# XON/XOFF to the server's port (XonXoffHosServer), FLOW=tavo (default)
# has tavo do it. At 115200 baud a 1 MB
# punch takes about 91 s. TAVO_BUILD names the build (default
# build/release). Exit code 1 when a byte was lost or a program split.
source "$(dirname "$0")/lib.sh"
kb="${1:-1024}"
count="${2:-100}"
baud="${3:-115200}"
burst="${BURST:-16}"
silence="${SILENCE:-1000 3}"
server="${SERVER:-}"
flow="${FLOW:-tavo}"
case "$burst" in
  *ms) burst=$((baud / 10 * ${burst%ms} / 1000)) ;;
esac
[ "$burst" -ge 1 ] && [ "$burst" -le 4096 ] || { echo "BURST må gi 1-4096 tegn" >&2; exit 2; }
case "$server" in
  "") device=pty_device link="pseudoterminal" ;;
  tcp) device=server_device link="ser2net, tcp://" accepter="" ;;
  rfc2217) device=server_device link="ser2net, rfc2217://" accepter="telnet(rfc2217)" ;;
  *) echo "SERVER må være tcp eller rfc2217" >&2; exit 2 ;;
esac
portkeys="Baud=$baud"$'\r\n'
serial_options=""
if [ -n "$server" ]; then
  port_base="$(free_port_base "$count")"
  server_device() { echo "$server://127.0.0.1:$((port_base + $1))"; }
  case "$flow" in
    tavo) link="$link, XON/XOFF i tavo" ;;
    server)
      link="$link, XON/XOFF i serveren"
      portkeys+=$'XonXoffHosServer=True\r\n'
      # A raw port's XON/XOFF is the server's own setting.
      [ "$server" = tcp ] && serial_options=",XONXOFF"
      ;;
    *) echo "FLOW må være tavo eller server" >&2; exit 2 ;;
  esac
fi

make_program "$work/punch.nc" $((kb * 1024)) O1
make_program "$work/serve.nc" $((kb * 1024)) O2
{ cat "$work/punch.nc"; printf '%%\r\n'; } > "$work/punched.nc"
# The PC paces the exchange, so a busy server cannot merge a request into
# the program before it: it acknowledges a stored program on its own
# (KvitteringsTid with VenteTid), and sends a requested one after VenteTid.
# Every send ends with the stop character DC4 (and then no trailer), so the
# machine's read ends exactly at the end of the data, however long the
# server keeps it waiting: its capture is the PC's XON and the served file.
write_ini "$count" $'StoppTegn=[DC4]\r\nStoppKode=%\r\nKvitteringsTid=1\r\nVenteTid=1\r\nKvittering=(LAGRET)\r\n' "$silence" \
  "$portkeys" "$device"
{ printf '\021'; cat "$work/serve.nc"; } > "$work/expected.nc"
# A machine punches only once tavo has set its line up: a simulator that
# got going before it was held would otherwise punch into a line that the
# opening of the port then empties.
for n in $(seq "$count"); do
  cp "$work/serve.nc" "$work/nc$n/O2.NC"
  printf 'settings %s --until baud=%s --timeout 600\nwait 100\npunch %s\nexpect (LAGRET)[DC4] --raw\nrequest O2\nread %s --start-signal none --stop [DC4]\n' \
    "$work/line$n.txt" "$baud" "$work/punched.nc" "$work/got$n.nc" > "$work/m$n.script"
  start_sim "$n" "$work/m$n.script" --baud "$baud" --burst "$burst" --paced-read
done
if [ -n "$server" ]; then start_ser2net "$count" "$port_base" "$accepter" "$baud" "$serial_options"; fi
start_tavo "$count"
cpu0="$(cpu_seconds "$tavo_pid")"
ctx0="$(context_switches "$tavo_pid")"
t0="$(now)"
release_sims
# The punches end when every machine's program is stored: the figures of
# that span are the receiving's; the rest (acknowledgement, request, send)
# is mostly sending.
wait_lines '| status | Data lagret' "$count" 3600
cpum="$(cpu_seconds "$tavo_pid")"
ctxm="$(context_switches "$tavo_pid")"
tm="$(now)"
failed=0
for p in "${sim_pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
t1="$(now)"
cpu1="$(cpu_seconds "$tavo_pid")"
ctx1="$(context_switches "$tavo_pid")"
threads="$(thread_count "$tavo_pid")"
peak="$(peak_rss_kb "$tavo_pid")"
stop_tavo
sim_pids=()

size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Bytes that differ between two files of the same size.
changed_bytes() { cmp -l "$1" "$2" 2>/dev/null | wc -l; }

punched="$(size "$work/punched.nc")"
expected="$(size "$work/expected.nc")"
lost_in=0 lost_out=0 changed=0 bad_files=0 extra_files=0
for n in $(seq "$count"); do
  # Everything stored for the machine besides the program it was served
  # and its event log (a .TXT; the line vanishing when the machine ends is
  # noted there): O1.NC, and any fragments a split reception left beside it.
  stored=0
  for f in "$work/nc$n"/*; do
    [ -f "$f" ] || continue
    case "${f##*/}" in
      O2.NC | *.[Tt][Xx][Tt]) continue ;;
      O1.NC) ;;
      *)
        extra_files=$((extra_files + 1))
        echo "maskin $n: ekstra fil ${f##*/} ($(size "$f") byte)" >&2
        ;;
    esac
    stored=$((stored + $(size "$f")))
  done
  [ "$stored" -lt "$punched" ] && lost_in=$((lost_in + punched - stored))
  if ! cmp -s "$work/punched.nc" "$work/nc$n/O1.NC"; then
    bad_files=$((bad_files + 1))
    echo "maskin $n: lagret fil avviker ($(size "$work/nc$n/O1.NC") byte)" >&2
    [ "$(size "$work/nc$n/O1.NC")" -eq "$punched" ] &&
      changed=$((changed + $(changed_bytes "$work/punched.nc" "$work/nc$n/O1.NC")))
  fi
  got="$(size "$work/got$n.nc")"
  [ "$got" -lt "$expected" ] && lost_out=$((lost_out + expected - got))
  if ! cmp -s "$work/expected.nc" "$work/got$n.nc"; then
    bad_files=$((bad_files + 1))
    echo "maskin $n: lest fil avviker ($got byte)" >&2
    [ "$got" -eq "$expected" ] &&
      changed=$((changed + $(changed_bytes "$work/expected.nc" "$work/got$n.nc")))
  fi
done
# Receptions per machine from tavo's status lines: one expected each.
extra_receptions="$(awk -F' [|] ' -v count="$count" '
  $2 == "status" && ($3 ~ /^Data lagret/ || $3 ~ /^Fil utvidet/) { n[$1]++ }
  END { for (m in n) if (n[m] > 1) extra += n[m] - 1; print extra + 0 }' "$work/tavo.out")"

secs="$(calc "$t1 - $t0")"
printf '%s maskiner (%s), %s KB hver vei, %s baud i klumper på %s tegn: %.1f s\n' \
  "$count" "$link" "$kb" "$baud" "$burst" "$secs"
printf 'tavo: %.2f CPU-s = %.2f %% av én kjerne, %.1f oppvåkninger/s per kanal (%s tråder), topp %s kB\n' \
  "$(calc "$cpu1 - $cpu0")" "$(calc "100 * ($cpu1 - $cpu0) / $secs")" \
  "$(calc "($ctx1 - $ctx0) / $secs / $count")" "$threads" "$peak"
# share NAME CPU_A CPU_B CTX_A CTX_B T_A T_B
share() {
  printf '  %s: %.1f s, %.2f %% av én kjerne, %.1f oppvåkninger/s per kanal\n' "$1" \
    "$(calc "$7 - $6")" "$(calc "100 * ($3 - $2) / ($7 - $6)")" "$(calc "($5 - $4) / ($7 - $6) / $count")"
}
share "mottak til alt er lagret" "$cpu0" "$cpum" "$ctx0" "$ctxm" "$t0" "$tm"
share "resten (kvittering, henting, sending)" "$cpum" "$cpu1" "$ctxm" "$ctx1" "$tm" "$t1"
printf 'tapte byte: %s ved mottak, %s ved sending; endrede byte: %s; filer som avviker: %s\n' \
  "$lost_in" "$lost_out" "$changed" "$bad_files"
printf 'fragmenter: %s mottak ut over ett per maskin, %s ekstra filer\n' "$extra_receptions" "$extra_files"
printf 'tavo-sim feilet: %s\n' "$failed"
[ "$failed" -eq 0 ] && [ "$bad_files" -eq 0 ] && [ "$extra_files" -eq 0 ] && [ "$extra_receptions" -eq 0 ]
