# Shared by the whole-process benchmarks: a scratch installation, tavo-sim
# machines on pseudo-terminals and the tavo server headless, with the
# figures read from /proc. Sourced, not run.
#
# TAVO_BUILD names the build to measure (default build/release; a release
# build: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release).

set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TAVO_BUILD:-$root/build/release}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
tavo="$build/app/tavo"
sim="$build/sim/tavo-sim"
for bin in "$tavo" "$sim"; do
  [ -x "$bin" ] || { echo "mangler $bin (bygg med: cmake --build $build)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tavo-bench.XXXXXX")"
mkdir -p "$work"/{registry,run,data,config,temp}
export TAVO_REGISTRY_DIR="$work/registry" TAVO_RUN_DIR="$work/run" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config"

sim_pids=()
tavo_pid=""
# Other processes a script starts (a device server): ended after tavo.
extra_pids=()
cleanup() {
  [ -n "$tavo_pid" ] && kill -TERM "$tavo_pid" 2>/dev/null && wait "$tavo_pid" 2>/dev/null || true
  for p in "${extra_pids[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  for p in "${sim_pids[@]}"; do
    kill -CONT "$p" 2>/dev/null || true
    kill -TERM "$p" 2>/dev/null || true
  done
  for p in "${sim_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# calc EXPRESSION: floating point with awk.
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }

# Program text of about SIZE bytes named NAME in FILE: a start code, the
# name, then CR LF lines (no blank lines, so every byte survives the trip).
make_program() {
  local file="$1" size="$2" name="$3"
  { printf '%%\r\n(%s)\r\n' "$name"; head -c "$size" < <(yes $'G1 X12.345 Y67.890 Z-1.000 F1200\r'); } > "$file"
}

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
  awk -v tck="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / tck }' "/proc/$1/stat"
}
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
# Context switches (voluntary + involuntary) of all the process's threads so
# far: each one is a wake-up. Threads that end between two readings take
# theirs with them.
context_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
thread_count() {
  local tasks=(/proc/"$1"/task/*)
  echo "${#tasks[@]}"
}

# start_sim N SCRIPT [OPTIONS...]: tavo-sim for machine N on $work/ttyN,
# held (SIGSTOP) until release_sims, so nothing reaches the line before tavo
# has opened it (opening empties the line's input).
start_sim() {
  local n="$1" script="$2"
  shift 2
  rm -f "$work/sim$n.log"
  "$sim" --pty "$work/tty$n" --timeout 600 "$@" script "$script" > "$work/sim$n.log" 2>&1 &
  local pid=$!
  sim_pids+=("$pid")
  for _ in $(seq 200); do
    grep -qs klar "$work/sim$n.log" && break
    sleep 0.05
  done
  grep -qs klar "$work/sim$n.log" || { cat "$work/sim$n.log" >&2; exit 1; }
  kill -STOP "$pid"
}
release_sims() { for p in "${sim_pids[@]}"; do kill -CONT "$p"; done; }

# write_ini COUNT MACHINE_KEYS [SILENCE] [PORT_KEYS] [DEVICE]: STANDARD
# machines 1..COUNT, machine N on $work/ttyN with its directory $work/ncN/.
# SILENCE is "MS TRIES", the port's TimeMultiplier (milliseconds a read
# waits) and TimeOut (reads): a silence of about MS x TRIES ends a
# reception. Default "50 4", which ends a punch soon after its last byte; a
# shop uses about "1000 3". PORT_KEYS go into every port's section (for
# example its Baud). DEVICE is a shell function that prints machine N's
# port device (default: the pseudo-terminal link $work/ttyN).
write_ini() {
  local count="$1" keys="$2" silence="${3:-50 4}" portkeys="${4:-}" device="${5:-pty_device}" n
  local mult="${silence% *}" tries="${silence#* }"
  {
    printf '[Program]\r\nMaskiner=%s\r\nTemp=%s/temp/\r\nVis=%s\r\n' "$count" "$work" "${VIS:-True}"
    for n in $(seq "$count"); do
      mkdir -p "$work/nc$n"
      printf '[Maskin%s]\r\nProtokoll=STANDARD\r\nPort=COM%s\r\nKatalog=%s/nc%s/\r\n%s' \
        "$n" $((n + 2)) "$work" "$n" "$keys"
    done
    for n in $(seq "$count"); do
      printf '[COM%s]\r\nEnhet=%s\r\nXonXoff=True\r\nKode=ASCII\r\nTimeMultiplier=%s\r\nTimeOut=%s\r\n%s' \
        $((n + 2)) "$("$device" "$n")" "$mult" "$tries" "$portkeys"
    done
  } > "$work/Tavo.ini"
}

pty_device() { echo "$work/tty$1"; }

# start_ser2net COUNT BASE ACCEPTER BAUD [OPTIONS]: one ser2net for machines
# 1..COUNT, machine N's pseudo-terminal behind loopback port BASE+N, with
# ACCEPTER ("telnet(rfc2217)" or "" for raw TCP) and the serial port's
# OPTIONS (",XONXOFF"). Waits until every port listens.
start_ser2net() {
  local count="$1" base="$2" accepter="$3" baud="$4" options="${5:-}" n bin
  bin="$(command -v ser2net || echo /usr/sbin/ser2net)"
  [ -x "$bin" ] || { echo "mangler ser2net (Debian-pakken ser2net)" >&2; exit 2; }
  for n in $(seq "$count"); do
    printf 'connection: &m%s\n  accepter: %stcp,127.0.0.1,%s\n  connector: serialdev,%s,%sn81,local%s\n  options:\n    kickolduser: false\n' \
      "$n" "${accepter:+$accepter,}" $((base + n)) "$work/tty$n" "$baud" "$options"
  done > "$work/ser2net.yaml"
  "$bin" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" > "$work/ser2net.log" 2>&1 &
  extra_pids+=($!)
  for n in $(seq "$count"); do
    for _ in $(seq 200); do
      listening_port $((base + n)) && continue 2
      sleep 0.05
    done
    cat "$work/ser2net.log" >&2
    exit 1
  done
}

# Whether something listens on loopback port PORT.
listening_port() {
  awk -v want="$(printf '0100007F:%04X' "$1")" '$2 == want && $4 == "0A" { found = 1 }
    END { exit !found }' /proc/net/tcp
}

# free_port_base COUNT: a port BASE such that BASE+1..BASE+COUNT are in no
# use on loopback: between 10000 and 20000, below the system's own outgoing
# ports and the ports the test suite picks for itself.
free_port_base() {
  local count="$1" base n used
  used="$(awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp | while read -r hex; do
    echo $((16#$hex))
  done)"
  for _ in $(seq 50); do
    base=$((10000 + RANDOM % (10000 - count)))
    for n in $(seq "$count"); do
      grep -qx "$((base + n))" <<< "$used" && continue 2
    done
    echo "$base"
    return 0
  done
  echo "fant ingen ledige porter" >&2
  exit 1
}

# Starts tavo headless and waits until COUNT channels run.
start_tavo() {
  local count="$1"
  "$tavo" "$work/Tavo.ini" --headless > "$work/tavo.out" 2>&1 &
  tavo_pid=$!
  for _ in $(seq 600); do
    [ "$(grep -c '| status | Kjører kommunikasjon' "$work/tavo.out")" -ge "$count" ] && return 0
    sleep 0.05
  done
  cat "$work/tavo.out" >&2
  exit 1
}

# wait_lines TEXT COUNT TIMEOUT_S: until tavo has printed TEXT COUNT times.
wait_lines() {
  local text="$1" count="$2" limit="$3" start
  start="$(date +%s)"
  while [ "$(grep -cF -- "$text" "$work/tavo.out")" -lt "$count" ]; do
    if [ $(($(date +%s) - start)) -gt "$limit" ]; then
      echo "tidsavbrudd: ventet på «$text» ×$count" >&2
      tail -20 "$work/tavo.out" >&2
      exit 1
    fi
    sleep 0.05
  done
}

stop_tavo() {
  kill -TERM "$tavo_pid"
  wait "$tavo_pid" || true
  tavo_pid=""
}
