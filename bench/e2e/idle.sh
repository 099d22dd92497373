#!/usr/bin/env bash
# What idle channels cost: STANDARD machines on their lines, none of them
# sending. Prints tavo's CPU time as a share of one core and its wake-ups
# (context switches of all its threads) per second per channel.
#
#   bench/e2e/idle.sh [MACHINES] [SECONDS]   (default 100 60)
#
# SILENCE (default "1000 3") is the port's TimeMultiplier and TimeOut, as a
# shop sets them. TAVO_BUILD names the build (default build/release).
source "$(dirname "$0")/lib.sh"
count="${1:-100}"
secs="${2:-60}"
silence="${SILENCE:-1000 3}"

write_ini "$count" "" "$silence"
printf 'wait %s\n' $(((secs + 60) * 1000)) > "$work/idle.script"
for n in $(seq "$count"); do start_sim "$n" "$work/idle.script"; done
start_tavo "$count"
release_sims
sleep 2 # past the channels' start
cpu0="$(cpu_seconds "$tavo_pid")"
ctx0="$(context_switches "$tavo_pid")"
t0="$(now)"
sleep "$secs"
t1="$(now)"
cpu1="$(cpu_seconds "$tavo_pid")"
ctx1="$(context_switches "$tavo_pid")"
threads="$(thread_count "$tavo_pid")"
stop_tavo

span="$(calc "$t1 - $t0")"
printf '%s maskiner i ro i %.1f s: tavo %.2f CPU-s = %.3f %% av én kjerne, %.2f oppvåkninger/s per kanal (%s tråder)\n' \
  "$count" "$span" "$(calc "$cpu1 - $cpu0")" "$(calc "100 * ($cpu1 - $cpu0) / $span")" \
  "$(calc "($ctx1 - $ctx0) / $span / $count")" "$threads"
