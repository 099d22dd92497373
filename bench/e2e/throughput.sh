#!/usr/bin/env bash
# Whole-process throughput of one STANDARD channel over a pseudo-terminal:
# tavo receiving a program punched by tavo-sim as fast as the line takes it,
# and tavo sending one to a tavo-sim that reads; beside a plain cat of the
# same bytes through the same kind of pseudo-terminal pair.
#
#   bench/e2e/throughput.sh [MB]      (default 50)
#
# Prints MB/s and CPU seconds per MB, then tavo's rate over cat's each way
# (receiving over cat reading what tavo-sim punches, sending over cat
# writing to a tavo-sim that reads). RUNS=N (default 1) measures all of it N
# times and prints each run's ratios. TAVO_BUILD names the build (default
# build/release).
source "$(dirname "$0")/lib.sh"
mb="${1:-50}"
runs="${RUNS:-1}"
bytes=$((mb * 1024 * 1024))
make_program "$work/big.nc" "$bytes" O1
size="$(stat -c %s "$work/big.nc")"
smb="$(calc "$size / 1048576")"
{ cat "$work/big.nc"; printf '%%\r\n'; } > "$work/punched.nc"

# report LABEL SECONDS CPU: prints the line and leaves the MB/s in $rate.
report() {
  rate="$(calc "$smb / $2")"
  printf '%-28s %8.1f MB/s  %8.4f CPU-s/MB  (%.2f s, %.2f CPU-s)\n' "$1" \
    "$rate" "$(calc "$3 / $smb")" "$2" "$3"
}

run_once() {
  # --- tavo receiving: the program ends with the stop code, so tavo stores
  # it as soon as the last byte is in. The machine keeps the line open
  # until then: a line that vanishes mid-reception leaves a .Gal file.
  write_ini 1 $'StoppKode=%\r\n'
  printf 'wait 100\npunch %s\nwait 600000\n' "$work/punched.nc" > "$work/punch.script"
  start_sim 1 "$work/punch.script"
  start_tavo 1
  cpu0="$(cpu_seconds "$tavo_pid")"
  t0="$(now)"
  release_sims
  wait_lines '| status | Data lagret' 1 600
  t1="$(now)"
  cpu1="$(cpu_seconds "$tavo_pid")"
  cmp "$work/punched.nc" "$work/nc1/O1.NC"
  report "tavo mottar" "$(calc "$t1 - $t0 - 0.1")" "$(calc "$cpu1 - $cpu0")"
  rx="$rate"
  stop_tavo
  kill -TERM "${sim_pids[0]}"
  wait "${sim_pids[0]}" || true
  sim_pids=()
  rm -f "$work/nc1/O1.NC"

  # --- tavo sending: the machine asks, the PC sends after VenteTid and ends
  # with the stop character DC4 (no trailer then), where the machine's read
  # ends; it gets the PC's XON and exactly the file.
  write_ini 1 $'StoppTegn=[DC4]\r\nVenteTid=1\r\n'
  cp "$work/big.nc" "$work/nc1/O2.NC"
  { printf '\021'; cat "$work/big.nc"; } > "$work/expected.nc"
  printf 'wait 100\nrequest O2\nread %s --start-signal none --stop [DC4]\n' "$work/got.nc" > "$work/read.script"
  start_sim 1 "$work/read.script"
  start_tavo 1
  release_sims
  wait_lines '| status | Sender' 1 30
  cpu0="$(cpu_seconds "$tavo_pid")"
  t0="$(now)"
  wait_lines '| status | Fil sendt' 1 600
  t1="$(now)"
  cpu1="$(cpu_seconds "$tavo_pid")"
  wait "${sim_pids[0]}"
  cmp "$work/expected.nc" "$work/got.nc"
  rm -f "$work/got.nc" "$work/nc1/O2.NC"
  report "tavo sender" "$(calc "$t1 - $t0")" "$(calc "$cpu1 - $cpu0")"
  tx="$rate"
  stop_tavo
  sim_pids=()

  # --- cat through the same kind of pair
  printf 'wait 300\npunch %s\n' "$work/big.nc" > "$work/punch.script"
  "$sim" --pty "$work/ttycat" --timeout 600 script "$work/punch.script" > "$work/simcat.log" 2>&1 &
  sp=$!
  while ! grep -q klar "$work/simcat.log" 2>/dev/null; do sleep 0.02; done
  t0="$(now)"
  /usr/bin/time -f '%U %S' -o "$work/cat.time" cat "$work/ttycat" > "$work/cat.out" 2>/dev/null || true
  t1="$(now)"
  wait "$sp" || true
  cmp "$work/big.nc" "$work/cat.out"
  rm -f "$work/cat.out"
  report "cat fra tavo-sim" "$(calc "$t1 - $t0 - 0.3")" "$(tail -1 "$work/cat.time" | awk '{ print $1 + $2 }')"
  cat_rx="$rate"

  printf 'read %s --raw --start-signal none --idle 500\n' "$work/catgot.nc" > "$work/read.script"
  "$sim" --pty "$work/ttycat2" --timeout 600 script "$work/read.script" > "$work/simcat2.log" 2>&1 &
  sp=$!
  while ! grep -q klar "$work/simcat2.log" 2>/dev/null; do sleep 0.02; done
  t0="$(now)"
  /usr/bin/time -f '%U %S' -o "$work/cat.time" cat "$work/big.nc" > "$work/ttycat2"
  wait "$sp"
  t1="$(now)"
  cmp "$work/big.nc" "$work/catgot.nc"
  rm -f "$work/catgot.nc"
  report "cat til tavo-sim" "$(calc "$t1 - $t0 - 0.5")" "$(tail -1 "$work/cat.time" | awk '{ print $1 + $2 }')"
  cat_tx="$rate"
}

# ratio A B: A over B.
ratio() { awk "BEGIN { printf \"%.3f\", $1 / $2 }"; }
ratios=()
for run in $(seq "$runs"); do
  [ "$runs" -gt 1 ] && printf -- '--- kjøring %s av %s\n' "$run" "$runs"
  run_once
  line="$(printf 'tavo mottar / cat: %s   tavo sender / cat: %s' "$(ratio "$rx" "$cat_rx")" "$(ratio "$tx" "$cat_tx")")"
  echo "$line"
  ratios+=("kjøring $run: $line")
done
if [ "$runs" -gt 1 ]; then
  echo '--- forhold per kjøring'
  printf '%s\n' "${ratios[@]}"
fi
