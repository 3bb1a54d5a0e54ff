#!/usr/bin/env bash
# Whole-process benchmark: times stepfit --refine on the benchmark job of bench/peak_trio_job.h
# (symmetric and asymmetric), stepfit --help, and a trivial statically linked C++ program, RUNS
# times each (default 200, taking turns), and prints each median with its quartiles and extremes
# and its ratio to the trivial program.
#   bench/whole_process.sh [BUILD_DIR [RUNS]]        (BUILD_DIR default: build)
# Before timing, one --refine run is checked to leave a parameter file.
set -euo pipefail
build_dir=$(realpath "${1:-build}")
runs=${2:-200}
stepfit="$build_dir/stepfit"
for program in "$stepfit" "$build_dir/bench/process_timer" "$build_dir/bench/trivial_static" \
               "$build_dir/bench/write_peak_trio_job"; do
  [[ -x $program ]] || { echo "whole_process.sh: $program is missing; build first" >&2; exit 1; }
done

# The jobs live in memory (/dev/shm) unless STEPFIT_BENCH_DIR names another place, as in the
# other benchmarks that write files.
if [[ -n ${STEPFIT_BENCH_DIR:-} ]]; then
  base=$STEPFIT_BENCH_DIR
elif [[ -d /dev/shm && -w /dev/shm ]]; then
  base=/dev/shm
else
  base=${TMPDIR:-/tmp}
fi
work=$(mktemp -d "$base/stepfit-whole-process-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ $(stat -f -c %T "$work") == tmpfs ]]; then
  echo "scratch directory: $work (tmpfs; STEPFIT_BENCH_DIR=DIR works in DIR instead)" >&2
else
  echo "scratch directory: $work (not a tmpfs: the disk's writeback is timed too)" >&2
fi
mkdir "$work/symmetric" "$work/asymmetric"
(cd "$work/symmetric" && "$build_dir/bench/write_peak_trio_job" symmetric)
(cd "$work/asymmetric" && "$build_dir/bench/write_peak_trio_job" asymmetric)
for job in symmetric asymmetric; do
  (cd "$work/$job" && "$stepfit" --refine >/dev/null && [[ -s "VORN.PRM;1" ]]) ||
    { echo "whole_process.sh: stepfit --refine failed on the $job job" >&2; exit 1; }
done

"$build_dir/bench/process_timer" "$runs" \
  "trivial static program" -- "$build_dir/bench/trivial_static" --- \
  "stepfit --refine symmetric" -C "$work/symmetric" -- "$stepfit" --refine --- \
  "stepfit --refine asymmetric" -C "$work/asymmetric" -- "$stepfit" --refine --- \
  "stepfit --help" -- "$stepfit" --help
