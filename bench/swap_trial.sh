#!/bin/bash
# bench/swap_trial.sh TRAIN DATADIR [K] [RUNS]
#
# The cost of one random swap trial on the 16,384-block photograph
# (bench/photographs.sh builds DATADIR) on one thread: the program TRAIN
# (a talivo-train) with 4 and with 4,004 trials, RUNS times each (default
# 3), in fresh processes, output on /dev/shm; prints the load and the
# median time a trial in microseconds (the difference over 4,000 trials).
set -euo pipefail
train=${1:?usage: $0 TRAIN DATADIR [K] [RUNS]}
data=${2:?usage: $0 TRAIN DATADIR [K] [RUNS]}
k=${3:-256}
runs=${4:-3}
ts=$data/photo512-4x4.ts
out=/dev/shm/talivo-swap-trial-$$
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT

seconds() {
  local begin end
  begin=$(date +%s.%N)
  "$train" -K"$k" -T1 -I"$1" -O -Q0 "$ts" "$out/c.cb"
  end=$(date +%s.%N)
  echo "$end - $begin" | bc -l
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  few=$(seconds 4)
  many=$(seconds 4004)
  echo "($many - $few) * 1000000 / 4000" | bc -l
done | sort -n | awk -v k="$k" '{ v[++n] = $1 } END {
  printf "K = %d: %.0f us a trial (median of %d)\n", k, v[int((n + 1) / 2)], n }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
