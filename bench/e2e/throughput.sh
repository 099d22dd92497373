#!/usr/bin/env bash
# Whole-process throughput of one STANDARD channel over a pseudo-terminal:
# tavo receiving a program punched by tavo-sim as fast as the line takes it,
# and tavo sending one to a tavo-sim that reads; beside a plain cat of the
# same bytes through the same kind of pseudo-terminal pair.
#
#   bench/e2e/throughput.sh [MB]      (default 50)
#
# Prints MB/s and CPU seconds per MB. TAVO_BUILD names the build (default
# build/release).
source "$(dirname "$0")/lib.sh"
mb="${1:-50}"
bytes=$((mb * 1024 * 1024))
make_program "$work/big.nc" "$bytes" O1
size="$(stat -c %s "$work/big.nc")"
smb="$(calc "$size / 1048576")"

report() {  # label seconds cpu
  printf '%-28s %8.1f MB/s  %8.4f CPU-s/MB  (%.2f s, %.2f CPU-s)\n' "$1" \
    "$(calc "$smb / $2")" "$(calc "$3 / $smb")" "$2" "$3"
}

# --- tavo receiving
write_ini 1 ""
printf 'wait 100\npunch %s\n' "$work/big.nc" > "$work/punch.script"
start_sim 1 "$work/punch.script"
start_tavo 1
cpu0="$(cpu_seconds "$tavo_pid")"
t0="$(now)"
release_sims
wait "${sim_pids[0]}"   # tavo-sim ends once tavo has read every byte
t1="$(now)"
wait_lines '| status | Data lagret' 1 60
cpu1="$(cpu_seconds "$tavo_pid")"
cmp "$work/big.nc" "$work/nc1/O1.NC"
report "tavo mottar" "$(calc "$t1 - $t0 - 0.1")" "$(calc "$cpu1 - $cpu0")"
stop_tavo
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
report "tavo sender" "$(calc "$t1 - $t0")" "$(calc "$cpu1 - $cpu0")"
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
report "cat fra tavo-sim" "$(calc "$t1 - $t0 - 0.3")" "$(tail -1 "$work/cat.time" | awk '{ print $1 + $2 }')"

printf 'read %s --raw --start-signal none --idle 500\n' "$work/catgot.nc" > "$work/read.script"
"$sim" --pty "$work/ttycat2" --timeout 600 script "$work/read.script" > "$work/simcat2.log" 2>&1 &
sp=$!
while ! grep -q klar "$work/simcat2.log" 2>/dev/null; do sleep 0.02; done
t0="$(now)"
/usr/bin/time -f '%U %S' -o "$work/cat.time" cat "$work/big.nc" > "$work/ttycat2"
wait "$sp"
t1="$(now)"
cmp "$work/big.nc" "$work/catgot.nc"
report "cat til tavo-sim" "$(calc "$t1 - $t0 - 0.5")" "$(tail -1 "$work/cat.time" | awk '{ print $1 + $2 }')"
