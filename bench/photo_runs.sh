#!/bin/bash
# bench/photo_runs.sh BUILD DATADIR
#
# The photograph figures of bench/RESULTS.md: builds the workloads into
# DATADIR (bench/photographs.sh), then prints the machine's load, the
# library's figures (talivo_photo_bench), the whole runs of the program in
# both directions on one thread and on all (the median wall time of 7 runs,
# output on /dev/shm) and, when the peer package is installed, the peer.
set -euo pipefail
build=${1:?usage: $0 BUILD DATADIR}
data=${2:?usage: $0 BUILD DATADIR}
here=$(cd "$(dirname "$0")" && pwd)
TALIVO_KMEANS=$build/bench/talivo_kmeans bash "$here/photographs.sh" "$data"
ts=$data/photos-4x4.ts
cb=$data/photos-1024.cb
out=/dev/shm/talivo-photo-runs-$$
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/talivo_photo_bench" "$ts" "$cb" 5

median() {  # median wall seconds of 7 runs of the command
  for _ in 1 2 3 4 5 6 7; do
    /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 4p
}
"$build/programs/talivo" -O "$ts" "$cb" "$out/p.pa"
for threads in 1 0; do
  echo "whole run cb-pa, TALIVO_THREADS=$threads: $(TALIVO_THREADS=$threads median \
    "$build/programs/talivo" -O "$ts" "$cb" "$out/p.pa") s"
  echo "whole run pa-cb, TALIVO_THREADS=$threads: $(TALIVO_THREADS=$threads median \
    "$build/programs/talivo" -O "$ts" "$out/p.pa" "$out/c.cb") s"
done
/usr/bin/time -f "peak RSS of cb-pa: %M KiB" "$build/programs/talivo" -O "$ts" "$cb" "$out/p.pa"
if /usr/bin/python3 -c "import faiss" 2>/dev/null; then
  /usr/bin/python3 "$here/peer_photos.py" "$ts" "$cb"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
