#!/usr/bin/env bash
# Times talivo-convert reading text, .npy and .ivecs files (each into a
# training set) and writing them (from one), from the page cache, with
# farm-bench (medians of 5 runs).
#
#   bench/run_convert.sh PROGRAM DATA_DIR [N]
#
# PROGRAM is a release build of talivo-convert; DATA_DIR receives the
# workload (bench/convert_workload.py) and the files converted from it.
set -euo pipefail
program=$1
data=$2
count=${3:-2000000}
mkdir -p "$data"
[[ -f $data/points.npy ]] || /usr/bin/python3 "$(dirname "$0")/convert_workload.py" "$data/points.npy" "$count"
for format in txt ivecs ts; do
  [[ -f $data/points.$format ]] || "$program" "$data/points.npy" "$data/points.$format"
done
cat "$data"/points.* >/dev/null  # into the page cache
for format in txt npy ivecs; do
  size=$(stat -c %s "$data/points.$format")
  echo "read $format: $size bytes"
  farm-bench -n 5 --timeout 600 -- "$program" -O "$data/points.$format" "$data/out.ts"
done
for format in txt npy ivecs; do
  echo "write $format"
  farm-bench -n 5 --timeout 600 -- "$program" -O "$data/points.ts" "$data/out.$format"
done
echo "copy ts (the toolkit's own reader and writer, for comparison)"
farm-bench -n 5 --timeout 600 -- "$program" -O "$data/points.ts" "$data/out.ts"
