#!/bin/bash
# bench/cluster.sh BUILD [DATADIR]
#
# The figures of "Training on several processes" in bench/RESULTS.md: the
# MPI build of talivo-train and talivo, on one machine with processes as
# ranks (R processes x T threads), against the plain program on threads,
# in the same run. BUILD is a build tree with the MPI build on (the release
# preset); DATADIR (default /tmp/talivo-cluster) gets the generated set.
#
#   photographs  photos-4x4.ts of bench/photographs.sh ($PHOTOS, default
#                /tmp/photos/photos-4x4.ts), K=256: whole trainings, -M0
#                (k-means) and -I200 (random swap, 200 trials), each with its
#                seeding, and the time per k-means iteration (the median of
#                the differences between the -Q2 lines of the first k-means
#                phase)
#   synthetic    8,000,000 blocks of bench/cluster_workload.py, K=256, from
#                a start codebook (-C, so the seeding is not timed): the time
#                per k-means iteration over the first $ITERATIONS iterations;
#                the run is then stopped (a whole run takes minutes a
#                configuration)
#   talivo       codebook -> partitioning on the shares, medians of whole runs
#                against the plain program
#
#   whole        the synthetic set's whole -M0 training from -C, plain on 15
#                threads against 8 x 2
# PARTS (default "train large whole convert") picks the parts to run.
# Every output is compared with cmp against the plain run of the same
# workload; a difference ends the script with status 1. The peak resident
# set of every process is taken by /usr/bin/time around each rank.
set -euo pipefail
source "$(dirname "$0")/median_runs.sh"
build=${1:?usage: $0 BUILD [DATADIR]}
data=${2:-/tmp/talivo-cluster}
here=$(cd "$(dirname "$0")" && pwd)
train=$(cd "$build/programs" && pwd)/talivo-train
talivo=$(cd "$build/programs" && pwd)/talivo
photos=${PHOTOS:-/tmp/photos/photos-4x4.ts}
photos_cb=${PHOTOS_CB:-$(dirname "$photos")/photos-1024.cb}
iterations=${ITERATIONS:-12}
parts=${PARTS:-train large whole convert}
part() { [[ " $parts " == *" $1 "* ]]; }
mkdir -p "$data"
large=$data/synth8m.ts
start=$data/synth8m-start256.cb
[[ -s $large && -s $start ]] ||
  /usr/bin/python3 "$here/cluster_workload.py" "$large" 8000000 "$start" 256

# One machine: shared memory and loopback, and no binding of a rank to one
# core (Open MPI's default for two ranks or fewer), so that a rank's threads
# spread over the CPUs.
export OMPI_MCA_btl=self,vader OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mpi=(mpirun --oversubscribe --bind-to none)
out=/dev/shm/talivo-cluster-$$
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }

# launch CONFIG PROGRAM ARGS...: CONFIG is "plainT" (no mpirun) or "RxT",
# the threads given as TALIVO_THREADS (talivo has no -T, talivo-train's -T
# is the same);
# each process runs under /usr/bin/time, which writes its peak RSS (KiB)
# into $out/peak.RANK.
launch() {
  local config=$1 program=$2
  shift 2
  rm -f "$out"/peak.*
  local wrap=(sh -c 'exec /usr/bin/time -f %M -o "$0.${OMPI_COMM_WORLD_RANK:-0}" "$@"'
    "$out/peak")
  if [[ $config == plain* ]]; then
    TALIVO_THREADS=${config#plain} "${wrap[@]}" "$program" "$@"
  else
    TALIVO_THREADS=${config#*x} "${mpi[@]}" -x TALIVO_THREADS -n "${config%x*}" \
      "${wrap[@]}" "$program" "$@"
  fi
}
peak_mib() {  # the peaks in MiB: the first process's, and the largest of the others
  local first others
  first=$(awk '{ printf "%.0f", $1 / 1024 }' "$out/peak.0")
  others=-
  if [[ -s $out/peak.1 ]]; then
    others=$(cat "$out"/peak.[1-9]* | sort -n | tail -1 | awk '{ printf "%.0f", $1 / 1024 }')
  fi
  echo "$first / $others"
}
swap_ms() {  # the milliseconds per trial of the first swap phase
  tr '\r' '\n' <"$1" | awk 'NF == 0 || /^Random swap trial/ { next }
    /^Random swap:/ { printf "%.1f", 1000 * ($(NF-1) - last) / $3; found = 1; exit }
    { last = $(NF-1) }
    END { if (!found) printf "-" }'
}

# The seconds of the -Q2 lines: seeding, the median and mean k-means
# iteration of the first phase, and the whole training.
times() {
  local lines seed total n med mean
  lines=$(awk '/^Seeding/ { last = $(NF-1); print "seed", last; phase = 1; next }
       phase == 1 && /^K-means iteration/ { print "it", $(NF-1) - last; last = $(NF-1); next }
       phase == 1 { phase = 2 }
       /^Trained on/ { print "total", $(NF-1) }' "$1")
  seed=$(awk '$1 == "seed" { print $2 }' <<<"$lines")
  total=$(awk '$1 == "total" { print $2 }' <<<"$lines")
  n=$(grep -c '^it' <<<"$lines" || true)
  med=$(awk '$1 == "it" { print $2 }' <<<"$lines" | sort -g |
    awk '{ d[NR] = $1 } END { printf "%.4f", NR % 2 ? d[(NR+1)/2] : (d[NR/2] + d[NR/2+1]) / 2 }')
  mean=$(awk '$1 == "it" { s += $2; n++ } END { printf "%.4f", s / n }' <<<"$lines")
  echo "$seed $med $mean $n ${total:--}"
}

same() {  # same A B...: cmp every pair of files
  while [[ $# -ge 2 ]]; do
    cmp -s "$1" "$2" || { echo "DIFFERENT: $1 $2" >&2; exit 1; }
    shift 2
  done
}

echo "run started $(date -u '+%Y-%m-%d %H:%M UTC'), load $(load)"
if part train; then
echo
echo "## photographs, K=256: whole trainings"
echo "| method | run | seeding s | iteration median s | iteration mean s | iterations in phase 1 | swap ms per trial | training s | wall s | peak MiB, first / others | load |"
for method in -M0 -I200; do
  for config in plain15 plain1 1x15 2x7 4x4 8x2 1x1 2x1 4x1 8x1; do
    log=$out/$config$method.log
    t0=$(date +%s.%N)
    launch "$config" "$train" -O -K256 $method "$photos" "$out/$config.cb" "$out/$config.pa" \
      >"$log" 2>&1
    wall=$(echo "$(date +%s.%N) - $t0" | bc)
    [[ $config == plain15 ]] || same "$out/$config.cb" "$out/plain15.cb" \
      "$out/$config.pa" "$out/plain15.pa"
    read -r seed med mean n total <<<"$(times "$log")"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %.2f | %s | %s |\n' "$method" "$config" \
      "$seed" "$med" "$mean" "$n" "$(swap_ms "$log")" "$total" "$wall" "$(peak_mib)" "$(load)"
  done
done

fi

if part large; then
echo
echo "## synthetic 8,000,000 x 16, K=256 from -C: the first $iterations k-means iterations"
echo "| run | read and start s | iteration median s | iteration mean s | load |"
for config in plain15 1x15 2x7 4x4 8x2 8x1; do
  log=$out/large-$config.log
  launch "$config" "$train" -O -M0 -C "$start" "$large" "$out/l.cb" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null &&
    [[ $(grep -c '^K-means iteration' "$log") -le $iterations ]]; do sleep 0.2; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  head -n $((iterations + 1)) "$log" >"$log.head"
  read -r seed med mean _ _ <<<"$(times "$log.head")"
  # The peaks of the stopped processes are not written: a separate
  # conversion run gives the per-process memory of the shares below.
  printf '| %s | %s | %s | %s | %s |\n' "$config" "$seed" "$med" "$mean" "$(load)"
done

fi

if part whole; then
echo
echo "## synthetic 8,000,000 x 16, K=256 from -C: whole k-means trainings"
echo "| run | read and start s | iteration median s | iteration mean s | iterations | training s | peak MiB, first / others | load |"
for config in plain15 8x2; do
  log=$out/whole-$config.log
  launch "$config" "$train" -O -M0 -C "$start" "$large" "$out/w-$config.cb" "$out/w-$config.pa" \
    >"$log" 2>&1
  [[ $config == plain15 ]] || same "$out/w-$config.cb" "$out/w-plain15.cb" \
    "$out/w-$config.pa" "$out/w-plain15.pa"
  read -r seed med mean n total <<<"$(times "$log")"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$config" "$seed" "$med" "$mean" "$n" \
    "$total" "$(peak_mib)" "$(load)"
done
fi

if part convert; then
echo
echo "## talivo codebook -> partitioning on the shares (medians of 5 whole runs, against the plain program)"
convert() {  # convert NAME TS CB
  local name=$1 ts=$2 cb=$3
  launch plain0 "$talivo" -O "$ts" "$cb" "$out/$name-plain.pa" >/dev/null
  echo "$name plain: peak $(peak_mib) MiB"
  for config in 2x7 4x4 8x2 8x1; do
    local n=${config%x*} t=${config#*x}
    launch "$config" "$talivo" -O "$ts" "$cb" "$out/$name-$config.pa" >/dev/null
    same "$out/$name-$config.pa" "$out/$name-plain.pa"
    echo "$name $config: peak $(peak_mib) MiB (first / others), load $(load)"
    echo "  on the shares: $(TALIVO_THREADS=$t median_runs 5 "${mpi[@]}" -x TALIVO_THREADS -n "$n" \
      "$talivo" -O "$ts" "$cb" "$out/$name-$config.pa")"
    echo "  plain: $(TALIVO_THREADS=0 median_runs 5 "$talivo" -O "$ts" "$cb" "$out/$name-plain.pa")"
    same "$out/$name-$config.pa" "$out/$name-plain.pa"
  done
}
convert photos "$photos" "$photos_cb"
convert synthetic "$large" "$start"
fi
echo
echo "every output equal to the plain run's (cmp)"
echo "run ended $(date -u '+%Y-%m-%d %H:%M UTC'), load $(load)"
