#!/bin/bash
# bench/dims.sh OUTDIR [REPEATS]
#
# The higher-dimension workloads against the peer's flat float32 index:
#   1. the photograph workloads of bench/photographs.sh in OUTDIR (built when
#      missing), and from the same photographs 8x8 and 16x16 grey blocks and
#      4x4 colour blocks, then clustered random uint8 sets of dimension 32 to
#      256 (bench/dims_workloads.py);
#   2. codebooks of 1,024 and 4,096 code vectors for each, by 10 rounds of
#      k-means (bench/kmeans_main.cpp);
#   3. for each set and codebook, build/release/bench/talivo_dims_bench
#      (index build, paths on one thread and on all, both ways of meeting the
#      groups, labels checked) and bench/peer_photos.py (the peer on one
#      thread and sharded over all CPUs), when the peer is installed.
# Prints one Markdown row per set and codebook:
#   set | n x d | K | build ms | search 1 thread | peer 1 thread | ratio |
#   search all CPUs | peer sharded | ratio | Gmadd/s 1 thread | differ
# where ratio = peer / talivo, and Gmadd/s = n x K x d / (1-thread time), the
# brute-force multiply-adds per second the search stands for.
#
# The peer (python3-faiss) runs with the BLAS of libopenblas0-pthread when
# that is installed, through LD_LIBRARY_PATH, leaving the system's choice of
# BLAS as it is.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 OUTDIR [REPEATS]" >&2
  exit 2
fi
out=$1
repeats=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build/release/bench
for tool in talivo_dims_bench talivo_kmeans; do
  [[ -x $build/$tool ]] || { echo "$build/$tool missing: build the release preset" >&2; exit 2; }
done

bash "$here/photographs.sh" "$out" >&2
out=$(cd "$out" && pwd)
photos=/usr/share/backgrounds/mate/nature
[[ -d $photos ]] || photos=$out/pkg/usr/share/backgrounds/mate/nature
/usr/bin/python3 "$here/dims_workloads.py" "$out" "$photos" >&2
[[ -e $out/photos-4x4.ts ]] || { echo "photos-4x4.ts missing" >&2; exit 2; }

sets=(photos-4x4 photos-4x4x3 photos-8x8 photos-16x16
  clustered-32 clustered-48 clustered-64 clustered-128 clustered-256)
for s in "${sets[@]}"; do
  for k in 1024 4096; do
    [[ -s $out/$s-$k.cb ]] || "$build/talivo_kmeans" "$out/$s.ts" "$out/$s-$k.cb" "$k" 10 \
      >/dev/null 2>&1
  done
done

peer=()
if /usr/bin/python3 -c "import faiss" 2>/dev/null; then
  peer=(/usr/bin/python3 "$here/peer_photos.py")
  blas=/usr/lib/x86_64-linux-gnu/openblas-pthread
  [[ -d $blas ]] && export LD_LIBRARY_PATH=$blas${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
fi

echo "| set | n x d | K | build ms | 1 thread ms | peer | ratio | all CPUs ms | peer sharded | ratio | Gmadd/s | differ |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for s in "${sets[@]}"; do
  for k in 1024 4096; do
    line=$("$build/talivo_dims_bench" "$out/$s.ts" "$out/$s-$k.cb" "$repeats") || true
    IFS=$'\t' read -r -a f <<<"$line"
    n=${f[0]} d=${f[2]} build_ms=${f[3]} differ=${f[-1]}
    # The fastest path's figures: the last path field.
    IFS=: read -r _ one all <<<"$(printf '%s\n' "${f[@]}" | grep -E '^(portable|avx2|avx512):' | tail -1)"
    p1=- pn=- r1=- rn=-
    if ((${#peer[@]})); then
      result=$("${peer[@]}" "$out/$s.ts" "$out/$s-$k.cb")
      p1=$(sed -n 's/^peer, one thread: \([0-9.]*\) ms$/\1/p' <<<"$result")
      pn=$(sed -n 's/^peer, .* shards on .* threads: \([0-9.]*\) ms$/\1/p' <<<"$result")
      r1=$(awk -v a="$p1" -v b="$one" 'BEGIN { printf "%.2f", a / b }')
      rn=$(awk -v a="$pn" -v b="$all" 'BEGIN { printf "%.2f", a / b }')
    fi
    rate=$(awk -v n="$n" -v k="$k" -v d="$d" -v t="$one" 'BEGIN { printf "%.1f", n * k * d / (t * 1e6) }')
    echo "| $s | $n x $d | $k | $build_ms | $one | $p1 | $r1 | $all | $pn | $rn | $rate | $differ |"
  done
done
