#!/usr/bin/env bash
# tools/slurm-series on a single-node Slurm started for the test: a controller, a node daemon and
# munge authentication, all configured, run and logged in a scratch directory (SLURM_CONF and
# munge's key, socket and state files point into it; nothing in /etc is read or written) on free
# ports of its own, so that it leaves alone any Slurm or munge of the machine and runs beside other
# copies of itself. It submits a series of five patterns in three tasks and checks that the merged
# table is byte for byte the one of a single `stepfit --auto --csv` run over the same files.
#
# The daemons run in the foreground as children of this script and are stopped by their process
# ids when it exits, whether it passes, fails, is interrupted or runs out of its time.
#
# It runs as root with slurm-wlm and munge installed (tools/install-deps installs them); otherwise
# it is skipped (status 77).
#   usage: slurm_series_test.sh STEPFIT_BINARY SOURCE_DIR
set -euo pipefail
readonly kSkipped=77
readonly kTimeLimitSeconds=120  # with the stopping, well below the ctest TIMEOUT: nothing outlives it
readonly kStartAttempts=3       # a port taken between choosing it and binding it: new ports
readonly kNodeIdleSeconds=20
readonly kSeriesSeconds=90
readonly kStopSeconds=10
stepfit=$(realpath "$1")
source_dir=$(realpath "$2")

skip() {
  echo "skipped: $1"
  exit "$kSkipped"
}
[ "$(id -u)" -eq 0 ] || skip "the daemons need root"
for program in munged slurmctld slurmd sbatch squeue sinfo scancel; do
  command -v "$program" >/dev/null || skip "$program is not installed (slurm-wlm, munge)"
done

scratch=$(mktemp -d /tmp/stepfit-slurm-test-XXXXXX)
munge_pid=""
slurm_pids=()  # the controller and the node daemon
watchdog_pid=""

# --- Stopping everything the test started --------------------------------------------------------

is_running() { [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# Sends TERM to the processes, then KILL to those still running after kStopSeconds, and reaps them.
stop_processes() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for ((i = 0; i < kStopSeconds * 10; i++)); do
    local running=0
    for pid in "$@"; do ! is_running "$pid" || running=1; done
    [ "$running" -eq 1 ] || break
    sleep 0.1
  done
  for pid in "$@"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

# The processes that outlived the daemons and belong to this test, job steps and the programs they
# run: the node daemon and sbatch passed them this test's SLURM_CONF. (It is no longer exported
# here, so that grep does not find itself.)
leftover_processes() {
  export -n SLURM_CONF
  grep -lzxF -- "SLURM_CONF=$scratch/slurm.conf" /proc/[0-9]*/environ 2>/dev/null |
    sed 's,^/proc/\([0-9]*\)/environ$,\1,' || true
}

# Cancels the jobs still queued or running and gives their steps kStopSeconds to end: the node
# daemon does not stop on TERM while a step runs.
cancel_jobs() {
  local jobs deadline=$((SECONDS + kStopSeconds))
  jobs=$(timeout 2 squeue -h -o %i 2>/dev/null) || return 0
  [ -n "$jobs" ] || return 0
  timeout 2 scancel $jobs 2>/dev/null || true
  while [ "$SECONDS" -lt "$deadline" ]; do
    jobs=$(timeout 2 squeue -h -o %i 2>/dev/null) || return 0
    [ -n "$jobs" ] || return 0
    sleep 0.25
  done
}

stop_all() {
  local status=$?
  trap - EXIT
  trap '' INT TERM HUP
  [ -z "$watchdog_pid" ] || stop_processes "$watchdog_pid"
  [ "${#slurm_pids[@]}" -eq 0 ] || cancel_jobs
  [ "${#slurm_pids[@]}" -eq 0 ] || stop_processes "${slurm_pids[@]}"
  [ -z "$munge_pid" ] || stop_processes "$munge_pid"
  cd /
  local -a leftovers
  mapfile -t leftovers < <(leftover_processes)
  [ "${#leftovers[@]}" -eq 0 ] || stop_processes "${leftovers[@]}"
  rm -rf "$scratch"
  exit "$status"
}
trap stop_all EXIT
trap 'echo "FAILED: interrupted"; exit 1' INT HUP
trap 'echo "FAILED: not done within $kTimeLimitSeconds s"; show_logs; exit 1' TERM

show_logs() {
  local log
  for log in "$scratch"/*.log "$scratch"/out/slurm-*.out; do
    [ -f "$log" ] || continue
    echo "--- $log"
    tail -20 "$log"
  done
}

# --- Starting the daemons ------------------------------------------------------------------------

# A TCP port that nothing on the machine holds, below the range the kernel hands out for outgoing
# connections: it is not in /proc/net/tcp or tcp6 (local addresses, in hexadecimal).
free_port() {
  local lowest_ephemeral port
  read -r lowest_ephemeral _ </proc/sys/net/ipv4/ip_local_port_range
  while :; do
    port=$((20000 + RANDOM % (lowest_ephemeral - 20000)))
    [ "$port" != "${1:-}" ] || continue
    if ! awk -v hex="$(printf ':%04X' "$port")" 'substr($2, length($2) - 4) == hex { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

start_munge() {
  head -c 1024 /dev/urandom >"$scratch/munge.key"
  chmod 0400 "$scratch/munge.key"
  munged --foreground --force --key-file="$scratch/munge.key" --socket="$scratch/munge.socket" \
    --pid-file="$scratch/munged.pid" --log-file="$scratch/munged.log" \
    --seed-file="$scratch/munged.seed" >"$scratch/munged.out" 2>&1 &
  munge_pid=$!
  wait_for 10 test -S "$scratch/munge.socket"
}

write_slurm_conf() {
  local host=$1 controller_port=$2 node_port=$3
  mkdir -p "$scratch/state" "$scratch/spool"
  : >"$scratch/plugstack.conf"
  cat >"$scratch/slurm.conf" <<CONF
ClusterName=stepfit-test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge.socket
SlurmctldPort=$controller_port
SlurmdPort=$node_port
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
PlugStackConfig=$scratch/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=series Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
}

node_idle() { sinfo -h -o %t 2>/dev/null | grep -q idle; }

# Starts the controller and the node daemon on two free ports and waits for the node to be idle.
# Fails, the daemons stopped, when either exits (a port taken meanwhile) or the node stays down.
start_slurm() {
  local host controller_port node_port
  host=$(hostname -s)
  controller_port=$(free_port)
  node_port=$(free_port "$controller_port")
  write_slurm_conf "$host" "$controller_port" "$node_port"
  slurmctld -D >"$scratch/slurmctld.out" 2>&1 &
  slurm_pids=($!)
  slurmd -D -N "$host" >"$scratch/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  for ((i = 0; i < kNodeIdleSeconds * 4; i++)); do
    if ! is_running "${slurm_pids[0]}" || ! is_running "${slurm_pids[1]}"; then break; fi
    if node_idle; then return 0; fi
    sleep 0.25
  done
  echo "note: Slurm did not start on ports $controller_port and $node_port"
  show_logs
  stop_processes "${slurm_pids[@]}"
  slurm_pids=()
  rm -rf "$scratch/state" "$scratch/spool" "$scratch"/slurm*.log
  return 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 4; i++)); do
    if "$@"; then return 0; fi
    sleep 0.25
  done
  echo "FAILED: not within ${seconds} s: $*"
  show_logs
  exit 1
}

# The watchdog: TERM to this script once its time is out; stopped, it stops its sleep.
(
  trap 'kill "$sleep_pid" 2>/dev/null; exit 0' TERM
  sleep "$kTimeLimitSeconds" &
  sleep_pid=$!
  wait "$sleep_pid" && kill -TERM $$
) >/dev/null 2>&1 &
watchdog_pid=$!

export SLURM_CONF="$scratch/slurm.conf"
start_munge
started=0
for ((attempt = 1; attempt <= kStartAttempts; attempt++)); do
  if start_slurm; then
    started=1
    break
  fi
done
[ "$started" -eq 1 ] || { echo "FAILED: Slurm did not start in $kStartAttempts attempts"; exit 1; }

# --- The series ----------------------------------------------------------------------------------

no_jobs_left() { local jobs; jobs=$(squeue -h 2>/dev/null) && [ -z "$jobs" ]; }

# Five patterns: the two examples and three copies under names of their own.
cd "$scratch"
cp "$source_dir/examples/cubic.dat" "$source_dir/examples/twopeaks.dat" .
cp cubic.dat first.dat && cp twopeaks.dat second.dat && cp cubic.dat third.dat
printf '%s\n' cubic.dat first.dat twopeaks.dat second.dat third.dat >list.txt

"$source_dir/tools/slurm-series" --tasks 3 --stepfit "$stepfit" --out out list.txt -- --wavelength 1.5406
wait_for "$kSeriesSeconds" no_jobs_left
"$stepfit" --auto --wavelength 1.5406 --out whole --csv whole.csv $(cat list.txt) >/dev/null

[ -f out/series.csv ] || { echo "FAILED: no merged table"; show_logs; exit 1; }
if ! cmp whole.csv out/series.csv; then
  echo "FAILED: the merged table differs from the single run's"
  diff whole.csv out/series.csv | head -20
  exit 1
fi
[ "$(wc -l <out/series.csv)" -gt 5 ] || { echo "FAILED: the table holds too few lines"; exit 1; }
echo "passed: the merged table of 3 tasks equals the single run's ($(($(wc -l <whole.csv) - 1)) lines)"
