#!/usr/bin/env bash
# Whether a lower --threshold of stepfit --auto ever finds less than a higher one, over the scored
# benchmark's patterns: auto_score is run once per threshold (with --per-pattern --lines), and for
# every pair of thresholds, lower against higher, it counts the patterns with fewer rows at the
# lower one, the rows of the higher one with no row of the lower one within half a fwhm (of the
# true line the row matched, else its own), and the true lines that the higher one found and the
# lower one lost; each is listed with --list.
#   bench/threshold_monotonicity.sh [--build DIR] [--stepfit PATH] [--first-seed S] [--seeds N]
#                                   [--list] THRESHOLD THRESHOLD ...
# (defaults: build, seeds 1 .. 6; stepfit from the build unless --stepfit names another)
set -euo pipefail
build_dir=build
first_seed=1
seeds=6
list=0
stepfit_args=()
thresholds=()
while (($#)); do
  case $1 in
    --build) build_dir=$2; shift 2 ;;
    --stepfit) stepfit_args=(--stepfit "$2"); shift 2 ;;
    --first-seed) first_seed=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --list) list=1; shift ;;
    -*) echo "threshold_monotonicity.sh: unknown option $1" >&2; exit 2 ;;
    *) thresholds+=("$1"); shift ;;
  esac
done
((${#thresholds[@]} >= 2)) || { echo "threshold_monotonicity.sh: give two thresholds or more" >&2; exit 2; }
score="$build_dir/bench/auto_score"
[[ -x $score ]] || { echo "threshold_monotonicity.sh: $score is missing; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One record per pattern ("P family seed rows"), per true line found or not ("L family seed
# truePosition found") and per row ("R family seed position fwhm"), for each threshold.
for t in "${thresholds[@]}"; do
  "$score" "${stepfit_args[@]}" --first-seed "$first_seed" --seeds "$seeds" --per-pattern --lines \
    -- --threshold "$t" >"$work/raw-$t.txt"
  awk '
    / seed [0-9]+: true line/ { family = $1; seed = $3; sub(":", "", seed); next }
    /^  [a-z_]+ #[0-9]+ / { s = $2; sub("#", "", s); print "P", $1, s, $8; next }
    /^ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[-0-9.]+ .*->/ {
      found = ($0 ~ /not found/) ? 0 : 1
      print "L", family, seed, $1, found
      if (found) { split($0, sides, "->"); split(sides[2], row, " "); print "R", family, seed, row[1], $3 }
      next
    }
    /^  false line / { print "R", family, seed, $3, $7 }' "$work/raw-$t.txt" >"$work/records-$t.txt"
done

echo "stepfit --auto, seeds $first_seed to $((first_seed + seeds - 1)): lower threshold against higher"
printf "%-8s %-8s %22s %20s %24s\n" "lower" "higher" "patterns, fewer rows" "rows lost / rows" \
  "true lines lost / found"
for lower in "${thresholds[@]}"; do
  for higher in "${thresholds[@]}"; do
    awk -v lo="$lower" -v hi="$higher" 'BEGIN { if (!(lo + 0 < hi + 0)) exit 1 }' || continue
    awk -v lower="$lower" -v higher="$higher" -v list="$list" '
      FNR == 1 { file++ }
      $1 == "P" { rows[file, $2 " " $3] = $4; if (file == 1) patterns[$2 " " $3] = 1; next }
      $1 == "L" { key = $2 " " $3 " " $4; found[file, key] = $5; if (file == 1) lines[key] = 1; next }
      $1 == "R" {
        p = $2 " " $3; n = ++rowCount[file, p]
        rowDeg[file, p, n] = $4; rowFwhm[file, p, n] = $5
      }
      END {
        rowsLost = 0; rowsHigher = 0
        for (p in patterns) for (n = 1; n <= rowCount[2, p]; n++) {
          rowsHigher++
          kept = 0
          for (m = 1; m <= rowCount[1, p] && !kept; m++) {
            d = rowDeg[1, p, m] - rowDeg[2, p, n]
            if (d < 0) d = -d
            kept = d <= 0.5 * rowFwhm[2, p, n]
          }
          if (!kept) { rowsLost++; if (list) printf "  lost row: %s %s\n", p, rowDeg[2, p, n] }
        }
        fewer = 0
        for (p in patterns) if (rows[1, p] < rows[2, p]) {
          fewer++
          if (list) printf "  fewer rows: %s (%d at %s, %d at %s)\n", p, rows[1, p], lower, rows[2, p], higher
        }
        lost = 0; foundHigher = 0
        for (l in lines) if (found[2, l]) {
          foundHigher++
          if (!found[1, l]) { lost++; if (list) printf "  lost line: %s\n", l }
        }
        printf "%-8s %-8s %22d %20s %24s\n", lower, higher, fewer, rowsLost " / " rowsHigher, \
          lost " / " foundHigher
      }' "$work/records-$lower.txt" "$work/records-$higher.txt"
  done
done
