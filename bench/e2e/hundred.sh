#!/usr/bin/env bash
# 100 STANDARD machines at once: each tavo-sim punches a program paced at
# 115200 baud, then asks for a program of the same size and reads it. Prints
# tavo's CPU time as a share of one core over the run and checks that no
# byte was lost either way (the stored and the read files are compared).
#
#   bench/e2e/hundred.sh [KB] [MACHINES] [BAUD]   (default 1024 100 115200)
#
# At 115200 baud a 1 MB punch takes about 91 s. TAVO_BUILD names the build
# (default build/release).
source "$(dirname "$0")/lib.sh"
kb="${1:-1024}"
count="${2:-100}"
baud="${3:-115200}"

make_program "$work/punch.nc" $((kb * 1024)) O1
make_program "$work/serve.nc" $((kb * 1024)) O2
{ cat "$work/punch.nc"; printf '%%\r\n'; } > "$work/punched.nc"
# The PC paces the exchange, so a busy server cannot merge a request into
# the program before it: it acknowledges a stored program on its own
# (KvitteringsTid with VenteTid), and sends a requested one after VenteTid.
# Every send ends with the stop character DC4 (and then no trailer), so the
# machine's read ends exactly at the end of the data, however long the
# server keeps it waiting: its capture is the PC's XON and the served file.
write_ini "$count" $'StoppTegn=[DC4]\r\nStoppKode=%\r\nKvitteringsTid=1\r\nVenteTid=1\r\nKvittering=(LAGRET)\r\n'
{ printf '\021'; cat "$work/serve.nc"; } > "$work/expected.nc"
for n in $(seq "$count"); do
  cp "$work/serve.nc" "$work/nc$n/O2.NC"
  printf 'wait 100\npunch %s\nexpect (LAGRET)[DC4] --raw\nrequest O2\nread %s --start-signal none --stop [DC4]\n' \
    "$work/punched.nc" "$work/got$n.nc" > "$work/m$n.script"
  start_sim "$n" "$work/m$n.script" --baud "$baud"
done
start_tavo "$count"
cpu0="$(cpu_seconds "$tavo_pid")"
t0="$(now)"
release_sims
failed=0
for p in "${sim_pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
t1="$(now)"
cpu1="$(cpu_seconds "$tavo_pid")"
peak="$(peak_rss_kb "$tavo_pid")"
stop_tavo
sim_pids=()

lost=0
for n in $(seq "$count"); do
  if ! cmp "$work/punched.nc" "$work/nc$n/O1.NC" >&2; then
    lost=$((lost + 1))
    echo "maskin $n: lagret fil avviker ($(stat -c %s "$work/nc$n/O1.NC" 2>/dev/null) byte)" >&2
  fi
  if ! cmp "$work/expected.nc" "$work/got$n.nc" >&2; then
    lost=$((lost + 1))
    echo "maskin $n: lest fil avviker ($(stat -c %s "$work/got$n.nc") byte)" >&2
  fi
done
secs="$(calc "$t1 - $t0")"
printf '%s maskiner, %s KB hver vei, %s baud: %.1f s, tavo %.2f CPU-s = %.1f %% av én kjerne, topp %s kB\n' \
  "$count" "$kb" "$baud" "$secs" "$(calc "$cpu1 - $cpu0")" "$(calc "100 * ($cpu1 - $cpu0) / $secs")" "$peak"
printf 'tavo-sim feilet: %s, filer som avviker: %s\n' "$failed" "$lost"
[ "$failed" -eq 0 ] && [ "$lost" -eq 0 ]
