#!/usr/bin/env bash
# Times the program end to end on every benchmark case, in both directions:
#   codebook to partitioning   talivo -O CASE-TS CASE.cb OUT/CASE.pa
#   partitioning to codebook   talivo -O CASE-TS OUT/CASE.pa OUT/CASE.cb
# Each run is measured with /usr/bin/time -v (wall and CPU time, peak
# resident set); the run with the least CPU time of REPEAT runs is kept (the
# machine may be shared, and CPU time suffers less from that).  The peak is compared with the
# heap that the three records of the run take (training set, codebook and
# partitioning, as counted by the allocator; see workloads.tsv).
#
# usage: bench/run_e2e.sh [PROGRAM [WORKLOADDIR [OUTDIR]]]
#   PROGRAM      default build/bench-rel/programs/talivo
#   WORKLOADDIR  default build/bench-data (made by talivo_workloads)
#   OUTDIR       where the outputs go, default a fresh directory in /dev/shm
#                (removed at the end)
#   REPEAT       runs per measurement, default 3
# Writes WORKLOADDIR/e2e.tsv and prints the table in Markdown.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=${1:-$root/build/bench-rel/programs/talivo}
data=${2:-$root/build/bench-data}
repeat=${REPEAT:-3}
if [[ $# -ge 3 ]]; then
  out=$3
  mkdir -p "$out"
  cleanup=false
else
  base=/tmp
  [[ -d /dev/shm ]] && base=/dev/shm
  out=$(mktemp -d "$base/talivo-e2e.XXXXXX")
  cleanup=true
fi
[[ -x $program ]] || { echo "run_e2e.sh: no program $program" >&2; exit 2; }
[[ -f $data/workloads.tsv ]] || { echo "run_e2e.sh: no $data/workloads.tsv (run talivo_workloads)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "run_e2e.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

# wall and CPU seconds (user + system) of the run with the least CPU time of
# REPEAT runs, and the largest peak in kilobytes
measure() {
  local best="" bestwall="" peak=0 wall cpu rss run
  for ((run = 0; run < repeat; run++)); do
    /usr/bin/time -v -o "$out/time.txt" "$@" > "$out/stdout.txt"
    read -r wall cpu rss < <(awk -F': ' '
      /Elapsed \(wall clock\)/ { n = split($2, part, ":"); w = 0
                                  for (i = 1; i <= n; i++) w = w * 60 + part[i] }
      /User time \(seconds\)/ { c += $2 }
      /System time \(seconds\)/ { c += $2 }
      /Maximum resident set size/ { r = $2 }
      END { print w, c, r }' "$out/time.txt")
    if [[ -z $best ]] || awk -v a="$cpu" -v b="$best" 'BEGIN {exit !(a < b)}'; then
      best=$cpu
      bestwall=$wall
    fi
    ((rss > peak)) && peak=$rss
  done
  echo "$bestwall $best $peak"
}

tsv=$data/e2e.tsv
printf 'case\tdirection\twall_s\tcpu_s\tpeak_rss_kb\trecord_bytes\tinput_bytes\toutput_bytes\n' > "$tsv"
echo "| case | direction | wall s | CPU s | peak RSS MiB | records MiB | RSS / records | input MB | output MB |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
tail -n +2 "$data/workloads.tsv" |
  while IFS=$'\t' read -r name ts cb _ _ _ _ tsbytes cbbytes pabytes; do
    records=$((tsbytes + cbbytes + pabytes))
    for direction in cb-pa pa-cb; do
      if [[ $direction == cb-pa ]]; then
        input=$data/$cb
        output=$out/$name.pa
      else
        input=$out/$name.pa
        output=$out/$name.cb
      fi
      read -r wall cpu peak < <(measure "$program" -O "$data/$ts" "$input" "$output")
      inbytes=$(($(stat -c %s "$data/$ts") + $(stat -c %s "$input")))
      outbytes=$(stat -c %s "$output")
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$direction" "$wall" "$cpu" "$peak" "$records" \
        "$inbytes" "$outbytes" >> "$tsv"
      awk -v n="$name" -v d="$direction" -v w="$wall" -v c="$cpu" -v p="$peak" -v r="$records" \
        -v i="$inbytes" -v o="$outbytes" 'BEGIN {
          printf "| %s | %s | %.2f | %.2f | %.1f | %.1f | %.2f | %.1f | %.2f |\n",
                 n, d, w, c, p / 1024, r / 1048576, p * 1024 / r, i / 1e6, o / 1e6 }'
    done
  done

if $cleanup; then rm -rf "$out"; fi
