#!/bin/bash
# bench/phases.sh BUILD DATADIR [RUNS]
#
# The phase split of the photograph workload (bench/photographs.sh builds
# DATADIR): talivo_phases in both directions, on one thread and on all, each
# RUNS times (default 7) in fresh processes, output on /dev/shm; prints the
# median milliseconds of every phase.
set -euo pipefail
build=${1:?usage: $0 BUILD DATADIR [RUNS]}
data=${2:?usage: $0 BUILD DATADIR [RUNS]}
runs=${3:-7}
ts=$data/photos-4x4.ts
cb=$data/photos-1024.cb
out=/dev/shm/talivo-phases-$$
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT
phases=$build/bench/talivo_phases
"$build/programs/talivo" -O "$ts" "$cb" "$out/p.pa"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for threads in 1 0; do
  for direction in cb-pa pa-cb; do
    input=$cb
    output=$out/o.pa
    if [[ $direction == pa-cb ]]; then input=$out/p.pa output=$out/o.cb; fi
    for ((r = 0; r < runs; ++r)); do
      TALIVO_THREADS=$threads "$phases" "$direction" "$ts" "$input" "$output"
    done | awk -v title="$direction TALIVO_THREADS=$threads" '
      { if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } v[$1, ++c[$1]] = $2 }
      END {
        line = title ":"
        for (i = 1; i <= n; ++i) {
          k = order[i]; m = c[k]
          for (a = 1; a <= m; ++a) s[a] = v[k, a]
          for (a = 1; a <= m; ++a) for (b = a + 1; b <= m; ++b) if (s[b] < s[a]) { t = s[a]; s[a] = s[b]; s[b] = t }
          line = line sprintf(" %s %.1f", k, s[int((m + 1) / 2)])
        }
        print line
      }'
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
