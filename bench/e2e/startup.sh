#!/usr/bin/env bash
# How soon the channels run: STANDARD machines on their lines, tavo started
# headless; prints the time from starting the process until every machine's
# row says "Kjører kommunikasjon", for each of RUNS starts (default 3).
#
#   bench/e2e/startup.sh [MACHINES]   (default 100)
#
# TAVO_BUILD names the build (default build/release).
source "$(dirname "$0")/lib.sh"
count="${1:-100}"
runs="${RUNS:-3}"

write_ini "$count" "" "1000 3"
printf 'wait 600000\n' > "$work/idle.script"
for n in $(seq "$count"); do start_sim "$n" "$work/idle.script"; done
release_sims
for run in $(seq "$runs"); do
  t0="$(now)"
  "$tavo" "$work/Tavo.ini" --headless > "$work/tavo.out" 2>&1 &
  tavo_pid=$!
  until [ "$(grep -c '| status | Kjører kommunikasjon' "$work/tavo.out")" -ge "$count" ]; do
    kill -0 "$tavo_pid" 2>/dev/null || { cat "$work/tavo.out" >&2; exit 1; }
    sleep 0.01
  done
  t1="$(now)"
  printf 'start %s: %s maskiner kjører etter %.2f s\n' "$run" "$count" "$(calc "$t1 - $t0")"
  stop_tavo
done
