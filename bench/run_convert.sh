#!/usr/bin/env bash
# Times the readers of text, .npy and .ivecs files alone
# (talivo_convert_bench, in process), and whole runs of talivo-convert
# reading them (each into a training set) and writing them (from one), from
# the page cache, timed from outside (medians of 5 runs, bench/median_runs.sh).
#
#   bench/run_convert.sh BUILD_DIR DATA_DIR [N]
#
# BUILD_DIR is a release build with the benchmarks; DATA_DIR receives the
# workload (bench/convert_workload.py) and the files converted from it.
set -euo pipefail
program=$1/programs/talivo-convert
readers=$1/bench/talivo_convert_bench
data=$2
count=${3:-2000000}
source "$(dirname "$0")/median_runs.sh"
mkdir -p "$data"
[[ -f $data/points.npy ]] || /usr/bin/python3 "$(dirname "$0")/convert_workload.py" "$data/points.npy" "$count"
for format in txt ivecs ts; do
  [[ -f $data/points.$format ]] || "$program" "$data/points.npy" "$data/points.$format"
done
cat "$data"/points.* >/dev/null  # into the page cache
"$readers" "$data/points.txt" "$data/points.npy" "$data/points.ivecs" "$data/points.ts"
for format in txt npy ivecs; do
  size=$(stat -c %s "$data/points.$format")
  echo "read $format: $size bytes"
  median_runs 5 "$program" -O "$data/points.$format" "$data/out.ts"
done
for format in txt npy ivecs; do
  echo "write $format"
  median_runs 5 "$program" -O "$data/points.ts" "$data/out.$format"
done
echo "copy ts (the toolkit's own reader and writer, for comparison)"
median_runs 5 "$program" -O "$data/points.ts" "$data/out.ts"
