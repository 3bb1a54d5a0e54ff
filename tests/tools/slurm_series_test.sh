#!/usr/bin/env bash
# tools/slurm-series on a single-node Slurm started for the test: a controller, a node daemon and
# munge authentication, all configured, run and logged in a scratch directory (nothing in /etc is
# read or written; SLURM_CONF and munge's socket point into it) on ports of its own. It submits a
# series of five patterns in three tasks and checks that the merged table is byte for byte the one
# of a single `stepfit --auto --csv` run over the same files.
#
# It runs only when STEPFIT_SLURM_TEST=1 asks for it, as root, with slurm-wlm and munge installed,
# and when no Slurm is configured or running on the machine; otherwise it is skipped (status 77).
#   usage: slurm_series_test.sh STEPFIT_BINARY SOURCE_DIR
set -euo pipefail
readonly kSkipped=77
stepfit=$1
source_dir=$2

skip() {
  echo "skipped: $1"
  exit "$kSkipped"
}
[ "${STEPFIT_SLURM_TEST:-}" = 1 ] || skip "set STEPFIT_SLURM_TEST=1 to start a Slurm for this test"
[ "$(id -u)" -eq 0 ] || skip "the daemons need root"
for program in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$program" >/dev/null || skip "$program is not installed (slurm-wlm, munge)"
done
[ ! -e /etc/slurm/slurm.conf ] || skip "a Slurm is configured on this machine (/etc/slurm/slurm.conf)"
! pgrep -x slurmctld >/dev/null || skip "a slurmctld runs on this machine"

scratch=$(mktemp -d /tmp/stepfit-slurm-test-XXXXXX)
munged_pid=""
stop_daemons() {
  for pid_file in "$scratch/slurmd.pid" "$scratch/slurmctld.pid"; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  done
  [ -n "$munged_pid" ] && kill "$munged_pid" 2>/dev/null || true
  sleep 1
  rm -rf "$scratch"
}
trap stop_daemons EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 4; i++)); do
    if "$@"; then return 0; fi
    sleep 0.25
  done
  echo "FAILED: not within ${seconds} s: $*"
  for log in "$scratch"/*.log; do echo "--- $log"; tail -20 "$log"; done
  exit 1
}

start_munge() {
  head -c 1024 /dev/urandom >"$scratch/munge.key"
  chmod 0400 "$scratch/munge.key"
  munged --force --key-file="$scratch/munge.key" --socket="$scratch/munge.socket" \
    --pid-file="$scratch/munged.pid" --log-file="$scratch/munged.log" --seed-file="$scratch/munged.seed" 2>/dev/null
  munged_pid=$(cat "$scratch/munged.pid")
}

write_slurm_conf() {
  local host
  host=$(hostname -s)
  mkdir -p "$scratch/state" "$scratch/spool"
  cat >"$scratch/slurm.conf" <<CONF
ClusterName=stepfit-test
SlurmctldHost=$host
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge.socket
SlurmctldPort=16917
SlurmdPort=16918
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=series Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$scratch/slurm.conf"
}

node_idle() { sinfo -h -o %t 2>/dev/null | grep -q idle; }
merge_done() { local jobs; jobs=$(squeue -h 2>/dev/null) && [ -z "$jobs" ]; }

start_munge
write_slurm_conf
slurmctld
slurmd
wait_for 30 node_idle

# Five patterns: the two examples and three copies under names of their own.
cd "$scratch"
cp "$source_dir/examples/cubic.dat" "$source_dir/examples/twopeaks.dat" .
cp cubic.dat first.dat && cp twopeaks.dat second.dat && cp cubic.dat third.dat
printf '%s\n' cubic.dat first.dat twopeaks.dat second.dat third.dat >list.txt

"$source_dir/tools/slurm-series" --tasks 3 --stepfit "$stepfit" --out out list.txt -- --wavelength 1.5406
wait_for 90 merge_done
"$stepfit" --auto --wavelength 1.5406 --out whole --csv whole.csv $(cat list.txt) >/dev/null

[ -f out/series.csv ] || { echo "FAILED: no merged table"; cat out/slurm-*.out; exit 1; }
if ! cmp whole.csv out/series.csv; then
  echo "FAILED: the merged table differs from the single run's"
  diff whole.csv out/series.csv | head -20
  exit 1
fi
[ "$(wc -l <out/series.csv)" -gt 5 ] || { echo "FAILED: the table holds too few lines"; exit 1; }
echo "passed: the merged table of 3 tasks equals the single run's ($(($(wc -l <whole.csv) - 1)) lines)"
