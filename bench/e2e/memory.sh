#!/usr/bin/env bash
# Peak resident memory (VmHWM) of tavo after a punched program of each size
# given in MB (default 5 and 500); received programs are streamed to disk,
# so the figures must be about equal.
#
#   bench/e2e/memory.sh [MB ...]
#
# TAVO_BUILD names the build (default build/release).
source "$(dirname "$0")/lib.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5 500)

write_ini 1 ""
for mb in "${sizes[@]}"; do
  make_program "$work/p.nc" $((mb * 1024 * 1024)) O1
  printf 'wait 100\npunch %s\nwait 600000\n' "$work/p.nc" > "$work/m.script"
  start_sim 1 "$work/m.script"
  start_tavo 1
  t0="$(now)"
  release_sims
  wait_lines '| status | Data lagret' 1 3600
  t1="$(now)"
  peak="$(peak_rss_kb "$tavo_pid")"
  cmp "$work/p.nc" "$work/nc1/O1.NC"
  printf '%6s MB punchet: topp %s kB resident (%.1f s)\n' "$mb" "$peak" "$(calc "$t1 - $t0")"
  stop_tavo
  kill -TERM "${sim_pids[@]}"
  wait "${sim_pids[@]}" || true
  sim_pids=()
  rm -f "$work/nc1/O1.NC" "$work/nc1/O1.Bak" "$work/p.nc"
done
