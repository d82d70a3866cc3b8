#!/usr/bin/env bash
# Builds the benchmarks, makes the workloads (once), runs talivo_bench, the
# end-to-end timings and the peer, and writes the generated part of
# bench/RESULTS.md.
#
# usage: bench/run_all.sh
#   SOURCE      source tree to build, default the one this script is in
#               (e.g. an unpacked `git archive` of a commit, for a fixed state)
#   SOURCE_NOTE what to say about SOURCE in the results, when it is not this tree
#   BUILD       build directory, default build/bench-rel (configured here)
#   DATA        workload directory, default build/bench-data
#   BENCH_ARGS  extra options for talivo_bench (e.g. --benchmark_filter=search/)
#   SKIP_PEER=1 without the peer (it needs apt-get install python3-faiss)
#   RESULTS     file to update, default bench/RESULTS.md; RESULTS=- prints instead
# The steps run one after the other: one heavy process at a time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-$root/build/bench-rel}
data=${DATA:-$root/build/bench-data}
results=${RESULTS:-$here/RESULTS.md}
source=${SOURCE:-$root}

load() { cut -d' ' -f1-3 /proc/loadavg; }
sources() {
  local head changed
  if [[ $source != "$root" ]]; then
    echo "${SOURCE_NOTE:-tree $source}"
    return
  fi
  head=$(git -C "$root" --no-optional-locks rev-parse --short HEAD 2>/dev/null) || { echo unknown; return; }
  changed=$(git -C "$root" --no-optional-locks status --porcelain --untracked-files=no | wc -l)
  echo "commit $head, $changed tracked files changed"
}

set -x
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALIVO_WERROR=ON \
  -DTALIVO_BUILD_BENCH=ON > /dev/null
ninja -C "$build" -j4 talivo talivo_workloads talivo_bench
mkdir -p "$data"
"$build/bench/talivo_workloads" "$data"
{
  echo "sources: $(sources)"
  echo "run started $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(load)"
} > "$data/run.txt"
# shellcheck disable=SC2086
"$build/bench/talivo_bench" --benchmark_out="$data/bench.json" --benchmark_out_format=json \
  ${BENCH_ARGS:-} "$data"
"$here/run_e2e.sh" "$build/programs/talivo" "$data"
if [[ ${SKIP_PEER:-0} != 1 ]]; then
  /usr/bin/python3 "$here/peer.py" "$data"
fi
set +x
echo "run ended $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(load)" >> "$data/run.txt"
if [[ $results == - ]]; then
  /usr/bin/python3 "$here/tables.py" "$data" "$build"
else
  /usr/bin/python3 "$here/tables.py" "$data" "$build" --update "$results"
  echo "updated $results"
fi
